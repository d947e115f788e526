// The steps of the sign-in screen. The numbers are stable: traces, captures
// and the screen texts name steps by them.
#pragma once

#include <cstdint>

namespace qm_client::front {

enum class Step : std::uint8_t {
    Choose = 0,
    PasskeyChoice = 1,
    Starting = 2,
    CodeEntry = 3,
    Completing = 4,
    SystemSheet = 5,
    WrongCode = 6,
    MethodDisabled = 7,
    NotAllowed = 8,
    SignedIn = 9,
    PasskeyOffered = 10,
    PasskeyAdded = 11,
    Cancelled = 12,
    Expired = 13,
    Failed = 14,
    Banned = 15,
    AccountConflict = 16,
    RateLimited = 17,
    MethodAdded = 18,
    PhoneRequired = 19,
    PhoneNotMobile = 20,
    PhoneUsed = 21,
    BrowserWaiting = 22,
    BrowserReturned = 23,
    BrowserFailed = 24,
    BrowserUnopened = 25,
};

}  // namespace qm_client::front
