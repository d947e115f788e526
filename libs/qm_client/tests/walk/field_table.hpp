// A table of the fields a scripted in-world app writes: one row per field,
// named for what the field is set from, each checking it against what the
// script set. The script runs once for the whole table; a script that
// could not run says why in its `failure`, and every row fails with it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace qm_client::walk::testing {

template <class Script, class Subject>
struct FieldRow {
    std::string name;
    std::function<void(const Subject&, const Script&)> check;
};

template <class Script, class Subject>
void PrintTo(const FieldRow<Script, Subject>& row, std::ostream* out) {
    *out << row.name;
}

// `Run` gives the script's state: a value with a `failure` text, empty
// once the script ran.
template <class Script, class Subject, std::unique_ptr<Script> (*Run)()>
class FieldTable : public ::testing::TestWithParam<FieldRow<Script, Subject>> {
public:
    using Row = FieldRow<Script, Subject>;
    static std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

protected:
    static void SetUpTestSuite() { script_ = Run(); }
    static void TearDownTestSuite() { script_.reset(); }

    // The script's state once it ran; a failure saying why it did not.
    static ::testing::AssertionResult ran() {
        if (script_ == nullptr) return ::testing::AssertionFailure() << "the script was not run";
        if (!script_->failure.empty()) return ::testing::AssertionFailure() << script_->failure;
        return ::testing::AssertionSuccess();
    }
    static const Script& script() { return *script_; }

private:
    static inline std::unique_ptr<Script> script_;
};

}  // namespace qm_client::walk::testing
