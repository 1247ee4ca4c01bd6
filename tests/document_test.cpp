// The reader of the documents, on small inputs: the quotes that list items
// make, whether lines hold a quote, whether a run printed what a block
// shows, and the sessions of a block.

#include "document.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The quotations of Markdown written to a file in the directory given, each
// as "line (heading): text".
std::vector<std::string> quotes_of(const std::string &dir, const std::string &text)
{
    std::string const path = dir + "/quoted.md";
    std::ofstream(path) << text;
    std::vector<std::string> out;
    for (const auto &q : quotations(path))
        out.push_back(std::to_string(q.line) + " (" + q.heading + "): " + q.text);
    return out;
}

struct read_case {
    std::string text;
    std::vector<std::string> quotes;
};

TEST(document, quotations_are_the_code_spans_of_an_item_s_lead)
{
    std::vector<read_case> const cases = {
        {"## 3. A second float\n\n- `32 bytes on`: each `float` takes 4\n",
         {"3 (3. A second float): 32 bytes on"}},
        // Each span before the colon, the lead running on over lines.
        {"- `free'd` by `operator delete` on line 19, `alloc'd` by `operator new`\n"
         "  on line 14: where the block was given back, `not this`\n",
         {"1 (): free'd", "1 (): operator delete", "1 (): alloc'd", "1 (): operator new"}},
        {"1. `heap-use-after-free`, `READ of\n   size 4`:\n   the same finding\n",
         {"1 (): heap-use-after-free", "1 (): READ of size 4"}},
        {"- `a`:\n", {"1 (): a"}},
        // A colon inside a code span, or before no blank, does not end the lead.
        {"- `warning: 44 ./nptl/cancellation.c: No such file`: not an error\n",
         {"1 (): warning: 44 ./nptl/cancellation.c: No such file"}},
        {"- `main::ptr` is gdb's notation, not C++: the variable `ptr`\n", {"1 (): main::ptr"}},
        {"- `` `b` `` and ``a`b``, `c`: d\n", {"1 (): `b`", "1 (): a`b", "1 (): c"}},
        {"   - `three blanks`: in\n    - `four blanks`: not an item\n", {"1 (): three blanks"}},
        {"## One\n- `a`: x\n## Two\n\n<details>\n<summary>Run it and see</summary>\n\n- `b`: y\n"
         "</details>\n",
         {"2 (One): a", "8 (Two): b"}},
        {"<!-- source -->\n- `seen`: in a comment of one line\n<!-- /source -->\n", {"2 (): seen"}},
        // An item ends at a blank line, a new item, a fence and a line less
        // indented than its text.
        {"- `a` and\n\n  `b`: c\n", {}},
        {"- `a` and\n- `b`: c\n", {"2 (): b"}},
        {"- `a` and\n```\n`b`: c\n```\n", {}},
        {"- `a` and\n `b`: c\n", {}},
        // What has no quote.
        {"- Why twice: `brk(NULL)` asks\n", {}},
        {"- *definitely lost*: `x`\n", {}},
        {"- `no colon` here, `nor` here\n", {}},
        {"- `unclosed: x\n", {}},
        {"```diff\n- `a`: in a block\n```\n", {}},
        {"<!-- installed\n- `a`: in a comment\n-->\n- `b`: after it\n", {"4 (): b"}},
    };
    std::string const dir = tempdir();
    for (const auto &c : cases)
        EXPECT_EQ(quotes_of(dir, c.text), c.quotes) << c.text;
    std::filesystem::remove_all(dir);
}

struct match_case {
    std::string quote;
    std::vector<std::string> lines;
    bool found;
};

TEST(document, quoted_in_finds_a_quote_in_some_line)
{
    std::vector<match_case> const cases = {
        {"32 bytes on", {"$1 = 0x55", "right after the cell, 32 bytes on; and"}, true},
        {"malloc(4) = 0x55a5160a82b0", {"libstdc++.so.6->malloc(4)       = 0x55a5160a82b0"}, true},
        {"warning: 44 ./nptl/cancellation.c:  No",
         {"warning: 44\t./nptl/cancellation.c: No"},
         true},
        {"exited with 0 ", {"+++ exited with 0 +++"}, true},
        {"b -n '...'", {"$ lldb -b -o \"b -n 'std::ostream::operator<<(void const*)'\""}, true},
        {"#1 ... in main /src/main.cpp:14.", {"#1 0x5 in main /src/main.cpp:14.\t "}, true},
        {"==409== HEAP SUMMARY:", {"==1234== HEAP SUMMARY:"}, true},
        {"(float *) ptr", {"(float *) ptr = 0x000055555556b2b0"}, true},
        // Refused.
        {"16 bytes on", {"32 bytes on"}, false},
        {"0x555555554000", {"0x0000555555554000 0x0000555555555000"}, false},
        {"#1 ... in main /src/main.cpp:14", {"#1 0x5 in main main.cpp:14"}, false},
        {"a...b", {"b a"}, false},
        {"a.c", {"abc"}, false},
        {"==409== HEAP", {"== HEAP"}, false},
        {"in use at exit", {"in use", "at exit"}, false},
        {"x", {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quoted_in(c.quote, c.lines), c.found)
            << "'" << c.quote << "' in " << testing::PrintToString(c.lines);
}

struct shows_case {
    std::vector<std::string> shown;
    std::vector<std::string> printed;
    bool same;
};

TEST(document, shows_compares_what_is_shown_with_what_was_printed)
{
    std::vector<shows_case> const cases = {
        {{"a", "...", "b"}, {"a", "b"}, true},
        {{"a", "...", "b"}, {"a", "x", "y", "b"}, true},
        {{"..."}, {}, true},
        {{"is 0x..."}, {"is 0x55ea98dad2b0"}, true},
        {{"==366== x"}, {"==8== x"}, true},
        {{"a  "}, {"a \t", "", ""}, true},
        // Refused.
        {{"a", "b"}, {"a"}, false},
        {{"a"}, {"a", "b"}, false},
        {{"a...c"}, {"ab"}, false},
        {{"is 0x..."}, {"was 0x55"}, false},
        {{"==366== x"}, {"== x"}, false},
        {{"a b"}, {"a  b"}, false},
        {{" a"}, {"a"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shows(c.shown, c.printed), c.same)
            << testing::PrintToString(c.shown) << " against " << testing::PrintToString(c.printed);
}

struct sessions_case {
    std::vector<std::string> lines;
    std::vector<std::string> found; // each command, then its output
};

TEST(document, sessions_are_commands_and_what_they_printed)
{
    std::vector<sessions_case> const cases = {
        {{"$ a", "x", "y", "$ b", "z"}, {"$ a", "x", "y", "$ b", "z"}},
        {{"$ gdb -q \\", "    -ex run \\", "    heapcell", "out \\", "more"},
         {"$ gdb -q \\\n    -ex run \\\n    heapcell", "out \\", "more"}},
        {{"before", "$ a"}, {"$ a"}},
        {{"$a", "# b", "c"}, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> found;
        for (const auto &s : sessions(block{"", "", c.lines})) {
            found.push_back("$ " + s.command);
            found.insert(found.end(), s.output.begin(), s.output.end());
        }
        EXPECT_EQ(found, c.found) << testing::PrintToString(c.lines);
    }
}

} // namespace
