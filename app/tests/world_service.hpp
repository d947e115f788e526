// The local development service as the program's world tests meet it: the
// sample pack served from a folder of the test's own, the fixed sign-in
// code, and a device already signed in by e-mail code as the program would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qm_local_service/service.hpp"
#include "qm_net/testing/captured_output.hpp"
#include "qm_net/testing/run.hpp"

namespace quillmarn::testing {

using qm_net::testing::CapturedOutput;

// The code the service sends to every address in these tests.
inline constexpr const char* kFixedCode = "246810";

struct WorldService {
    qm_net::testing::TempFolder folder;
    std::unique_ptr<qm_local_service::LocalService> service;

    // Writes the sample pack and starts the service on 127.0.0.1; the
    // service's error when it cannot start.
    static std::unique_ptr<WorldService> start(std::string& error);

    // Signs in by e-mail code; the device token the service keeps for this
    // device (empty, with a test failure, when the sign-in did not finish).
    std::string device_token(const std::string& address) const;

    // The program's arguments for a window of this size against the service.
    std::vector<std::string> arguments(int width, int height) const;
};

}  // namespace quillmarn::testing
