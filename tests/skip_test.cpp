// The skip policy: which kinds of skip a run allows, by the list in
// HEAPCELL_SKIPS that each run sets; the kinds' names, as doc/testing.md
// gives them; and a tool that is not installed, found so on a PATH without
// it, as a skip of the kind tool.

#include "harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(skips, a_run_allows_the_kinds_it_lists_and_every_kind_where_it_lists_none)
{
    struct row {
        const char *list; // HEAPCELL_SKIPS, or nullptr where unset
        skip kind;
        bool allowed;
    };
    row const rows[] = {
        // Unset, as in a plain ctest: every kind.
        {nullptr, skip::emulator, true},
        {nullptr, skip::debug_info, true},
        {nullptr, skip::tool, true},
        {nullptr, skip::build, true},
        // Empty, as in the test presets: none.
        {"", skip::emulator, false},
        {"", skip::debug_info, false},
        {"", skip::tool, false},
        {"", skip::build, false},
        // One kind, as in the static and sanitize presets: that one alone.
        {"build", skip::build, true},
        {"build", skip::tool, false},
        {"build", skip::emulator, false},
        // A list, as the as-installed tests set it: each kind in it.
        {"debug-info,tool", skip::debug_info, true},
        {"debug-info,tool", skip::tool, true},
        {"debug-info,tool", skip::build, false},
        {"debug-info,tool", skip::emulator, false},
        // Names are matched exactly.
        {"tools", skip::tool, false},
        {"debug", skip::debug_info, false},
        {" tool", skip::tool, false},
        {"debug_info", skip::debug_info, false},
        {"Tool", skip::tool, false},
    };
    for (const auto &r : rows)
        EXPECT_EQ(allows(r.list, r.kind), r.allowed)
            << "HEAPCELL_SKIPS=" << (r.list == nullptr ? "(unset)" : quote(r.list)) << ", kind "
            << name_of(r.kind);
}

// The cells of the rows of a Markdown table, after its header, which
// begins as given, and its rule; each cell without its blanks and
// backquotes.
std::vector<std::vector<std::string>> table_of(const std::string &path, const std::string &header)
{
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (const auto &line : lines_of(slurp(path))) {
        if (line.rfind("| ", 0) != 0) {
            inside = false;
        } else if (line.rfind(header, 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("| ---", 0) != 0) {
            std::vector<std::string> cells;
            std::istringstream in(line.substr(1));
            for (std::string cell; std::getline(in, cell, '|');) {
                cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
                cell.erase(0, cell.find_first_not_of(' '));
                cell.erase(cell.find_last_not_of(' ') + 1);
                cells.push_back(cell);
            }
            rows.push_back(cells);
        }
    }
    return rows;
}

std::vector<skip> const skip_kinds = {skip::emulator, skip::debug_info, skip::tool, skip::build};

// Each kind's name is the one doc/testing.md gives it in its table of
// kinds, in the same order; each name allows its kind alone, and a list of
// them each kind in it; and each list in its table of runs names kinds that
// there are.
TEST(skips, each_kind_is_named_as_the_testing_document_names_it)
{
    std::string const doc = HEAPCELL_SOURCE_DIR "/doc/testing.md";
    std::vector<std::string> const names = {"emulator", "debug-info", "tool", "build"};
    std::vector<std::string> named;
    for (auto kind : skip_kinds)
        named.push_back(name_of(kind));
    EXPECT_EQ(named, names);
    std::vector<std::string> documented;
    for (const auto &row : table_of(doc, "| kind | when |"))
        documented.push_back(row.at(0));
    EXPECT_EQ(documented, names) << doc << "'s table of kinds";

    for (std::size_t i = 0; i < skip_kinds.size(); ++i)
        for (std::size_t j = 0; j < skip_kinds.size(); ++j)
            EXPECT_EQ(allows(names[i].c_str(), skip_kinds[j]), i == j)
                << "HEAPCELL_SKIPS=" << names[i] << ", kind " << names[j];
    std::string const all = "emulator,debug-info,tool,build";
    for (auto kind : skip_kinds)
        EXPECT_TRUE(allows(all.c_str(), kind))
            << "HEAPCELL_SKIPS=" << all << ", kind " << name_of(kind);

    auto const runs = table_of(doc, "| run | set in |");
    EXPECT_GE(runs.size(), 5U) << doc << "'s table of runs";
    for (const auto &row : runs) {
        std::string const list = row.back() == "none" ? "" : row.back();
        std::istringstream in(list);
        for (std::string name; std::getline(in, name, ',');)
            EXPECT_TRUE(std::any_of(skip_kinds.begin(), skip_kinds.end(),
                                    [&](skip kind) { return allows(name.c_str(), kind); }))
                << row.at(0) << " allows " << quote(name) << ", which is no kind";
    }
}

// A tool on no directory of the PATH, or there but not executable, is
// unseen: a skip of the kind tool, whose reason names the Debian package
// (the tool's name, or the one given); a tool that is there is seen. Under
// an emulator, every tool is unseen for that.
TEST(skips, a_tool_not_on_the_path_is_a_skip_of_the_kind_tool_naming_its_package)
{
    namespace fs = std::filesystem;
    std::string const empty = tempdir();
    std::string const with = tempdir();
    std::ofstream(with + "/valgrind") << "#!/bin/sh\n";
    fs::permissions(with + "/valgrind", fs::perms::owner_all);
    std::ofstream(with + "/gdb") << "not a program\n";

    auto said = [](const std::optional<std::pair<skip, std::string>> &why) {
        return why ? name_of(why->first) + ": " + why->second : std::string("seen");
    };
    auto missing = [](const std::string &tool, const std::string &package) {
        return "tool: " + tool + " is not installed (on Debian: apt-get install " + package + ")";
    };
    struct row {
        std::string tool, package, path, expected;
    };
    std::vector<row> const rows = {
        {"valgrind", "", empty, missing("valgrind", "valgrind")},
        {"gdb", "", empty, missing("gdb", "gdb")},
        {"llvm-symbolizer", "llvm", empty, missing("llvm-symbolizer", "llvm")},
        {"valgrind", "", with, "seen"},
        {"gdb", "", with, missing("gdb", "gdb")},
        {"valgrind", "", empty + ":" + with, "seen"},
        {"sh", "", search_path(), "seen"},
    };
    std::optional<std::string> const emulator = emulated();
    for (const auto &r : rows)
        EXPECT_EQ(said(unseen(r.tool, r.package, r.path)),
                  emulator ? "emulator: " + *emulator : r.expected)
            << r.tool << " on PATH=" << quote(r.path);
    fs::remove_all(empty);
    fs::remove_all(with);
}

// What skipping() says of a skip of a kind that the run does not allow: a
// failure naming the kind and the reason; and it does not skip.
std::optional<std::string> skipped_anyway;
void skip_for_a_missing_tool()
{
    skipped_anyway = skipping(skip::tool, "gdb is not installed (on Debian: apt-get install gdb)");
}

TEST(skips, a_skip_that_the_run_does_not_allow_fails_naming_its_kind)
{
    const char *was = std::getenv("HEAPCELL_SKIPS");
    std::optional<std::string> const before =
        was == nullptr ? std::nullopt : std::optional<std::string>(was);
    setenv("HEAPCELL_SKIPS", "debug-info,build", 1);
    skipped_anyway = "not called";
    EXPECT_NONFATAL_FAILURE(skip_for_a_missing_tool(),
                            "skipped for a reason of a kind (tool) that this run does not allow "
                            "(HEAPCELL_SKIPS=\"debug-info,build\"): gdb is not installed (on "
                            "Debian: apt-get install gdb)");
    EXPECT_EQ(skipped_anyway, std::nullopt);
    if (before)
        setenv("HEAPCELL_SKIPS", before->c_str(), 1);
    else
        unsetenv("HEAPCELL_SKIPS");
}

} // namespace
