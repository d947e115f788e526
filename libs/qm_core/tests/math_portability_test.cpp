// What makes the math portable: the same result bits in every build, and no
// library of the client reaching for the platform's libm trigonometry or power.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qm_core/testing/math_digest.hpp"

namespace {

TEST(MathPortability, ResultBitsMatchPinnedDigest) {
    EXPECT_EQ(qm_core::testing::math_digest(), qm_core::testing::kPinnedMathDigest)
        << std::hex << "digest 0x" << qm_core::testing::math_digest();
}

// Whether an undefined symbol of nm's output (possibly versioned, "sinf@GLIBC_2.2.5")
// is one of libm's trigonometric, inverse trigonometric or power functions.
bool is_libm_trig_or_power(std::string_view symbol) {
    symbol = symbol.substr(0, symbol.find('@'));
    static const std::set<std::string, std::less<>> forbidden = [] {
        std::set<std::string, std::less<>> names;
        for (const char* base : {"sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sincos", "pow"}) {
            for (const char* suffix : {"", "f", "l"}) {
                const std::string name = std::string(base) + suffix;
                names.insert(name);
                names.insert("__" + name + "_finite");
            }
        }
        return names;
    }();
    return forbidden.count(symbol) != 0;
}

TEST(MathPortability, RecognisesLibmSymbolsOnly) {
    struct Case {
        const char* symbol;
        bool forbidden;
    };
    const Case cases[] = {
        {"sin", true},       {"cosf", true},   {"atan2l", true},          {"sincosf", true},
        {"pow", true},       {"powf@GLIBC_2.27", true}, {"__pow_finite", true}, {"asinl", true},
        {"sinh", false},     {"sqrt", false},  {"exp", false},            {"cosine", false},
        {"_ZN7qm_core4math3sinEd", false},     {"posix_memalign", false}, {"atanh", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_libm_trig_or_power(c.symbol), c.forbidden) << c.symbol;
}

// Runs `nm -u -P` on an archive: its undefined symbols, one per line, the
// symbol first (member headers end with ':').
std::vector<std::string> undefined_symbols(const std::filesystem::path& archive, bool& ok) {
    const std::string command = "nm -u -P '" + archive.string() + "' 2>/dev/null";
    std::vector<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ok = false;
        return symbols;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string_view text(line);
        const std::size_t end = text.find_first_of(" \t\n");
        const std::string_view symbol = text.substr(0, end);
        if (!symbol.empty() && symbol.back() != ':') symbols.emplace_back(symbol);
    }
    ok = pclose(pipe) == 0;
    return symbols;
}

// The build tree: QM_BINARY_DIR when the test runner sets it, else the tree
// this test was built in.
std::filesystem::path build_root() {
    const char* from_environment = std::getenv("QM_BINARY_DIR");
    return from_environment != nullptr ? from_environment : QM_CORE_BUILD_ROOT;
}

// Every static library in the build (those added later included) must leave
// sine, cosine, tangent, their inverses and power to qm_core::math.
TEST(MathPortability, NoLibraryReferencesLibmTrigonometryOrPower) {
    const std::filesystem::path binary_dir = build_root();
    std::vector<std::string> offenders;
    bool saw_core = false;
    int archives = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(binary_dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind("lib", 0) != 0 || entry.path().extension() != ".a") continue;
        ++archives;
        saw_core = saw_core || name == "libqm_core.a";
        bool ok = true;
        for (const std::string& symbol : undefined_symbols(entry.path(), ok)) {
            if (is_libm_trig_or_power(symbol)) offenders.push_back(name + ": " + symbol);
        }
        EXPECT_TRUE(ok) << "nm failed on " << entry.path();
    }
    EXPECT_TRUE(saw_core) << "libqm_core.a not found under " << binary_dir << " (" << archives << " archives)";
    for (const std::string& o : offenders) ADD_FAILURE() << o;
}

// The square roots are the instruction: qm_core calls no sqrt either.
TEST(MathPortability, CoreCallsNoLibrarySquareRoot) {
    const std::filesystem::path archive = build_root() / "libs/qm_core/libqm_core.a";
    ASSERT_TRUE(std::filesystem::exists(archive));
    bool ok = true;
    for (const std::string& symbol : undefined_symbols(archive, ok)) {
        const std::string name = symbol.substr(0, symbol.find('@'));
        EXPECT_TRUE(name != "sqrt" && name != "sqrtf" && name != "sqrtl") << symbol;
    }
    EXPECT_TRUE(ok);
}

}  // namespace
