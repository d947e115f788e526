// The library's modules keep the layer order its sources' README writes
// down: every quoted include of src and include/qm_client, resolved the way
// the compiler finds it, goes to a module on a lower line, never up, across
// nor back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.hpp"

namespace qm_client {
namespace {

namespace fs = std::filesystem;

// Module name to its line, counted from the bottom: a higher rank is a
// higher layer.
using Ranks = std::map<std::string, int>;

// The list under "## Layers", top first; each item's modules are its
// backticked names before " — ". Problems go to `faults`.
Ranks read_layers(const std::string& text, std::vector<std::string>& faults) {
    // Kept in reading order, top layer first; ranks can be given only once the number of lines is
    // known.
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            // Any second-level heading sets this anew, so the list ends at the next one and
            // bullets in other sections are ignored.
            inside = line == "## Layers";
            continue;
        }
        if (!inside || !line.starts_with("- ")) continue;
        // Cutting at the dash keeps backticked words in the description from counting as modules.
        // Without a dash, find gives npos and the whole line is used.
        const std::string names = line.substr(0, line.find(" — "));
        static const std::regex name("`([a-z_0-9]+)`");
        std::vector<std::string> layer;
        for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it)
            layer.push_back((*it)[1]);
        // An empty layer is a fault but is still stored, so that it is not also reported as a
        // missing list.
        if (layer.empty()) faults.push_back("a layer without modules: " + line);
        lines.push_back(std::move(layer));
    }
    if (lines.empty()) faults.push_back("no list under \"## Layers\"");
    Ranks ranks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& module : lines[i]) {
            // With three lines the ranks are 3, 2 and 1 from the top. A module named twice keeps
            // the rank of its first, higher line, and the second is reported.
            if (!ranks.emplace(module, static_cast<int>(lines.size() - i)).second)
                faults.push_back("module " + module + " is on two lines");
        }
    }
    return ranks;
}

// The module a file of the library belongs to: src/<m>/..., include/qm_client/<m>/...
// or include/qm_client/<m>.hpp; none for anything else.
std::optional<std::string> module_of(const fs::path& root, const fs::path& file) {
    // Purely textual, so both paths must be written from the same root. src/text/a.hpp splits into
    // three parts and gives text; a file directly in src has only two and belongs to no module.
    const fs::path relative = file.lexically_relative(root);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.size() >= 3 && parts[0] == "src") return parts[1];
    if (parts.size() >= 3 && parts[0] == "include" && parts[1] == "qm_client") {
        // Exactly three parts means a header directly in qm_client, where the file name without
        // its extension is the module: text.hpp counts to text, like the files in src/text.
        if (parts.size() == 3) return fs::path(parts[2]).stem().string();
        return parts[2];
    }
    return std::nullopt;
}

// Where a quoted include lands, searched as the compiler does for this
// library: beside the including file, then the private src, then include.
std::optional<fs::path> resolve(const fs::path& root, const fs::path& file, const std::string& target) {
    // The order decides when a name exists in more than one place: the first hit wins.
    for (const fs::path& base : {file.parent_path(), root / "src", root / "include"}) {
        // Normalising removes the ".." steps. src/app/inner/../../text/a.hpp becomes
        // src/text/a.hpp; unresolved, it would be taken for a file of app.
        const fs::path candidate = (base / target).lexically_normal();
        if (fs::is_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// One include that crosses from one module to another; those within a module are not recorded.
struct Include {
    std::string file;  // relative to the library
    int line = 0;
    std::string target;  // as written
    // The modules at both ends: the one that includes, and the one the target was found in.
    std::string from;
    std::string to;
};

// Every include of `root` (a library folder with src, include/qm_client and
// src/README.md) that breaks the written order, as "file:line: include
// \"target\": reason".
std::vector<std::string> layer_faults(const fs::path& root) {
    // Faults in the list itself come first, and the includes are still checked against whatever
    // ranks could be read.
    std::vector<std::string> faults;
    std::ifstream readme(root / "src" / "README.md");
    if (!readme) return {"src/README.md cannot be read"};
    const std::string text{std::istreambuf_iterator<char>(readme), {}};
    const Ranks ranks = read_layers(text, faults);

    std::vector<Include> includes;
    // A set, so a module is named once however many files it has.
    std::set<std::string> unlisted;
    // Matches quoted includes only, with spaces allowed around the hash. The anchor at the line's
    // start skips an include behind "//".
    static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const fs::path& top : {root / "src", root / "include" / "qm_client"}) {
        // A library may lack one of the two folders, and iterating over a missing one would throw.
        if (!fs::is_directory(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const fs::path& file = entry.path();
            if (!entry.is_regular_file() || (file.extension() != ".hpp" && file.extension() != ".cpp")) continue;
            const auto from = module_of(root, file);
            if (!from) continue;
            // Noted for every source file, even one without includes, so a new folder cannot stay
            // out of the list unnoticed.
            if (!ranks.contains(*from)) unlisted.insert(*from);
            std::ifstream in(file);
            std::string line;
            // The count is raised in the loop header so that each continue below still moves it
            // on.
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch match;
                if (!std::regex_search(line, match, quoted)) continue;
                const auto landed = resolve(root, file, match[1]);
                if (!landed) continue;  // another library's header
                const auto to = module_of(root, *landed);
                if (!to || *to == *from) continue;
                includes.push_back({file.lexically_relative(root).string(), number, match[1], *from, *to});
            }
        }
    }
    for (const std::string& module : unlisted) faults.push_back("module " + module + " is not in the layer order");

    // One include each way names a pair that includes each other.
    std::map<std::pair<std::string, std::string>, const Include*> first;
    // Only the first include of each pair of modules is kept as the example. The pointers stay
    // valid because the list of includes no longer grows.
    for (const Include& i : includes) first.emplace(std::pair{i.from, i.to}, &i);
    for (const auto& [pair, i] : first) {
        const auto back = first.find({pair.second, pair.first});
        // Both directions are in the map, so comparing the names reports the pair once, under the
        // alphabetically first module.
        if (pair.first < pair.second && back != first.end()) {
            faults.push_back(pair.first + " and " + pair.second + " include each other: " + i->file + ":" +
                             std::to_string(i->line) + " includes \"" + i->target + "\", " + back->second->file +
                             ":" + std::to_string(back->second->line) + " includes \"" + back->second->target + "\"");
        }
    }
    // Runs for the mutual pairs as well, so two modules of one layer that include each other give
    // three faults: the pair and one for each include.
    for (const Include& i : includes) {
        const auto from = ranks.find(i.from);
        const auto to = ranks.find(i.to);
        if (from == ranks.end()) continue;  // named above
        const std::string where = i.file + ":" + std::to_string(i.line) + ": include \"" + i.target + "\": ";
        // This must be tested before the ranks are compared, since an unlisted target has none.
        if (to == ranks.end()) {
            faults.push_back(where + i.to + " is not in the layer order");
        } else if (to->second == from->second) {
            faults.push_back(where + i.from + " includes " + i.to + " of its own layer");
        } else if (to->second > from->second) {
            faults.push_back(where + i.from + " includes " + i.to + " of a higher layer");
        }
    }
    return faults;
}

TEST(ClientLayers, EveryIncludeOfTheLibraryGoesDownTheWrittenOrder) {
    // The real library is found through the environment, and the test fails if the variable is not
    // set, so the check cannot drop out silently.
    const char* source = std::getenv("QM_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path root = fs::path(source) / "libs" / "qm_client";
    ASSERT_TRUE(fs::is_regular_file(root / "src" / "README.md"));
    // Each fault becomes a failure of its own, so one run shows them all.
    for (const std::string& fault : layer_faults(root)) ADD_FAILURE() << fault;
}

// A small library of three layers: top `app` (with an inner folder), then
// `shell` `panel`, then `text` with its header alone.
constexpr const char* kReadme =
    "# Folders\n\n## Layers\n\n- `app` — the top\n- `shell` `panel` — the middle\n- `text` — the bottom\n\n"
    "## Other\n\n- `nothing` — not a layer\n";

// One made-up library and the faults it should give, in any order, since both lists are sorted
// before they are compared.
struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // path, contents
    std::vector<std::string> faults;
};

TEST(ClientLayers, NamesTheFileAndIncludeOfEachBreak) {
    // The first case covers what must pass: a header found in src, one found in include, one
    // reached by "..", one of another library that resolves to nothing, and one within the same
    // module. The others break one rule each, and their line numbers count from 1.
    const std::vector<Case> cases = {
        {"downward includes of every kind pass",
         {{"src/app/inner/run.cpp",
           "#include \"qm_client/shell/loop.hpp\"\n#include \"panel/local.hpp\"\n#include \"../../text/a.hpp\"\n"
           "#include \"qm_client/text.hpp\"\n#include \"qm_core/math.hpp\"\n#include \"../start.hpp\"\n"},
          {"src/app/start.hpp", ""},
          {"include/qm_client/shell/loop.hpp", "  #  include \"qm_client/text.hpp\"\n"},
          {"src/panel/local.hpp", ""},
          {"src/text/a.hpp", ""},
          {"include/qm_client/text.hpp", ""}},
         {}},
        {"an include of a higher layer",
         {{"include/qm_client/text.hpp", "// text\n#include \"qm_client/shell/loop.hpp\"\n"},
          {"include/qm_client/shell/loop.hpp", ""}},
         {"include/qm_client/text.hpp:2: include \"qm_client/shell/loop.hpp\": text includes shell of a higher layer"}},
        {"a relative include into the layer above",
         {{"src/text/a.cpp", "#include \"../app/start.hpp\"\n"}, {"src/app/start.hpp", ""}},
         {"src/text/a.cpp:1: include \"../app/start.hpp\": text includes app of a higher layer"}},
        {"two folders of one layer including each other",
         {{"src/shell/loop.cpp", "#include \"panel/local.hpp\"\n"},
          {"src/panel/local.hpp", "#include \"qm_client/shell/loop.hpp\"\n"},
          {"include/qm_client/shell/loop.hpp", ""}},
         {"panel and shell include each other: src/panel/local.hpp:1 includes \"qm_client/shell/loop.hpp\", "
          "src/shell/loop.cpp:1 includes \"panel/local.hpp\"",
          "src/panel/local.hpp:1: include \"qm_client/shell/loop.hpp\": panel includes shell of its own layer",
          "src/shell/loop.cpp:1: include \"panel/local.hpp\": shell includes panel of its own layer"}},
        {"a folder the order does not list",
         {{"src/extra/x.cpp", "#include \"qm_client/text.hpp\"\n"},
          {"src/app/y.cpp", "#include \"qm_client/extra/x.hpp\"\n"},
          {"include/qm_client/extra/x.hpp", ""},
          {"include/qm_client/text.hpp", ""}},
         {"module extra is not in the layer order",
          "src/app/y.cpp:1: include \"qm_client/extra/x.hpp\": extra is not in the layer order"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the files of one library from showing up in the next.
        testing::TempFolder folder;
        testing::write_file(folder.path() / "src" / "README.md", kReadme);
        for (const auto& [path, text] : c.files) testing::write_file(folder.path() / path, text);
        std::vector<std::string> faults = layer_faults(folder.path());
        // Directory iteration has no fixed order, so the order of the faults may differ between
        // systems.
        std::sort(faults.begin(), faults.end());
        std::vector<std::string> expected = c.faults;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(faults, expected);
    }
}

// These folders hold nothing but the README, so the single fault can come only from reading the
// list.
TEST(ClientLayers, AnOrderThatCannotBeReadIsAFault) {
    struct Bad {
        const char* readme;
        std::string fault;
    };
    const Bad cases[] = {
        {"# Folders\n\nno list\n", "no list under \"## Layers\""},
        {"## Layers\n\n- `a` — one\n- `a` `b` — two\n", "module a is on two lines"},
        {"## Layers\n\n- nothing in backticks — one\n", "a layer without modules: - nothing in backticks — one"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.readme);
        testing::TempFolder folder;
        testing::write_file(folder.path() / "src" / "README.md", c.readme);
        // Comparing the whole list also proves that one mistake does not bring a second message
        // with it.
        EXPECT_EQ(layer_faults(folder.path()), std::vector<std::string>{c.fault});
    }
}

}  // namespace
}  // namespace qm_client
