// The reader of the documents, on small inputs: the quotes that list items
// make, whether lines hold a quote, whether a run printed what a block
// shows and where it did not, the sessions of a block, and the changes that
// a document gives for another suite's output.

#include "document.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The quotations of Markdown written to a file in the directory given, each
// as "line (heading): text".
std::vector<std::string> quotes_of(const std::string &dir, const std::string &text)
{
    // One file name serves every case: each call overwrites what the one before it wrote, so the
    // cases must run one after another in the directory they share.
    std::string const path = dir + "/quoted.md";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before quotations() opens it. A named stream would still be open, perhaps with the
    // text in its buffer, when the file is read.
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

// The rows come in pairs of near misses, so that a change to the rule for an item's end or a
// lead's end breaks one of them. In "- `a` and" followed by "- `b`: c", the first item ends
// without a colon and gives nothing, while the second gives "2 (): b".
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
    // One directory for the whole table. The checks are EXPECT_EQ, which goes on after a failure,
    // so that the other rows still run and the removal below is reached; an ASSERT_EQ would return
    // from the test before it.
    std::string const dir = tempdir();
    for (const auto &c : cases)
        EXPECT_EQ(quotes_of(dir, c.text), c.quotes) << c.text;
    std::filesystem::remove_all(dir);
}

// A quote, the lines to look for it in, and whether one of them should hold it. The quote has to
// be found within a single line: "in use at exit" is not found in "in use" followed by "at exit".
struct match_case {
    std::string quote;
    std::vector<std::string> lines;
    bool found;
};

TEST(document, quoted_in_finds_a_quote_in_some_line)
{
    // Hex numbers are compared as they are written here, unlike in shows(): 0x555555554000 is not
    // found in a line that has 0x0000555555554000. The row "a.c" against "abc" keeps a dot
    // literal, as it would not be if the quote were used as a regular expression, and "a...b"
    // against "b a" keeps the order of the parts around the dots.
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
    // The message carries the quote and all the lines, since a row has no name of its own by which
    // a failure could be told from the others.
    for (const auto &c : cases)
        EXPECT_EQ(quoted_in(c.quote, c.lines), c.found)
            << "'" << c.quote << "' in " << testing::PrintToString(c.lines);
}

// The two lists are not interchangeable: "...", process numbers and hex numbers have their special
// meaning in the first, what the document shows, and the second is plain output.
struct shows_case {
    std::vector<std::string> shown;
    std::vector<std::string> printed;
    bool same;
};

TEST(document, shows_compares_what_is_shown_with_what_was_printed)
{
    // The refused rows bound each allowance. "0x7fff..." accepts 0x7fffffffebb8, which begins with
    // 0x7fff, but not 0x5555deadbeef. A number with no 0x before it is compared digit by digit, so
    // a3=49 does not match a3=50. A process number may differ but must be there: "==366== x" does
    // not match "== x". In "(4 <unfinished ...>" the text before the dots must still match, which
    // "(4, 0x7ffd" does not.
    std::vector<shows_case> const cases = {
        {{"a", "...", "b"}, {"a", "b"}, true},
        {{"a", "...", "b"}, {"a", "x", "y", "b"}, true},
        {{"..."}, {}, true},
        {{"is 0x..."}, {"is 0x55ea98dad2b0"}, true},
        {{"==366== x"}, {"==8== x"}, true},
        {{"a  "}, {"a \t", "", ""}, true},
        {{"a b"}, {"a \t b"}, true},
        {{" a"}, {"a"}, true},
        // Addresses and process numbers, as they differ from run to run.
        {{"$1 = (float *) 0x55555556b2b0"}, {"$1 = (float *) 0x55555556beb0"}, true},
        {{"0x55555556b2b0:\t0x3ff33333"}, {"0x7b0:\t0x1"}, true},
        {{"$1 = (float **) 0x7fff..."}, {"$1 = (float **) 0x7fffffffebb8"}, true},
        {{"process 378"}, {"process 20926"}, true},
        {{"Process 391 resuming"}, {"Process 5 resuming"}, true},
        {{"(4 <unfinished ...>"}, {"(4 <unfinished ...>"}, true},
        // Refused.
        {{"a", "b"}, {"a"}, false},
        {{"a"}, {"a", "b"}, false},
        {{"a...c"}, {"ab"}, false},
        {{"is 0x..."}, {"was 0x55"}, false},
        {{"==366== x"}, {"== x"}, false},
        {{"a b"}, {"ab"}, false},
        {{"$1 = (float **) 0x7fff..."}, {"$1 = (float **) 0x5555deadbeef"}, false},
        {{"$1 = (float *) 0x55555556b2b0"}, {"$1 = (float *) 55555556b2b0"}, false},
        {{"$1 = (float *) 0x55555556b2b0"}, {"$1 = (double *) 0x55555556b2b0"}, false},
        {{"a2=93824992326352, a3=49"}, {"a2=93824992326352, a3=50"}, false},
        {{"process 378"}, {"process"}, false},
        {{"3 allocs, 74,756 bytes"}, {"3 allocs, 73,732 bytes"}, false},
        {{"(4 <unfinished ...>"}, {"(4, 0x7ffd, 0x7ffe <unfinished ...>"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shows(c.shown, c.printed), c.same)
            << testing::PrintToString(c.shown) << " against " << testing::PrintToString(c.printed);
}

// The result expected of first_unshown(), an index into the lines shown and not into those
// printed. The two part as soon as "..." takes up more or fewer lines than one.
struct unshown_case {
    std::vector<std::string> shown;
    std::vector<std::string> printed;
    std::size_t first; // the first line shown that is not printed so
};

TEST(document, first_unshown_names_the_line_where_a_run_parts_from_what_is_shown)
{
    std::vector<unshown_case> const cases = {
        {{"a", "b", "c"}, {"a", "b", "c"}, std::string::npos},
        {{"a", "b", "c"}, {"a", "x", "c"}, 1},
        {{"a", "...", "c"}, {"a", "x", "y"}, 2},
        {{"a", "b"}, {"a", "b", "c"}, 2},
        {{"a"}, {}, 0},
        {{}, {"a"}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(first_unshown(c.shown, c.printed), c.first)
            << testing::PrintToString(c.shown) << " against " << testing::PrintToString(c.printed);
}

// The lines of a block, headers included, and the changes expected of it, flattened to one string
// each so that a failure prints readably. An empty list means that the block is passed over, which
// differs from being refused: the refused blocks are checked apart, below the table.
struct variants_case {
    std::vector<std::string> lines; // of one block marked diff
    std::vector<std::string> found; // each change, as "TO: -A -B +C"
};

TEST(document, variants_are_the_changes_that_a_diff_block_names_for_another_suite)
{
    // A "-" line after a "+" line starts a new change, so "-a -b +c -d +e +f" makes two, both for
    // the same suite. A change may have no "+" lines, where the other suite prints nothing in
    // place of those shown. Only the sign is taken off a line: "-  x" keeps its two blanks.
    std::vector<variants_case> const cases = {
        {{"--- Debian 13", "+++ Debian 12", "-a", "+b"}, {"Debian 12: -a +b"}},
        {{"--- Debian 13", "+++ Debian 12", "-a", "-b", "+c", "-d", "+e", "+f"},
         {"Debian 12: -a -b +c", "Debian 12: -d +e +f"}},
        {{"--- Debian 13", "+++ Debian 14 and unstable", "-a"}, {"Debian 14 and unstable: -a"}},
        {{"--- Debian 13", "+++ Debian 12", "-  x", "+    x"}, {"Debian 12: -  x +    x"}},
        // Not changes for another suite: an experiment's change of main.cpp.
        {{"--- main.cpp.orig", "-a", "+b"}, {}},
        {{"-a", "+b"}, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> found;
        // Each row is wrapped as a single block whose info string is "diff". The lines shown are
        // written before those that replace them, whatever the order within the variant, so the
        // strings expected must have the "-" parts first.
        for (const auto &v : variants({block{"", "diff", c.lines}})) {
            std::string text = v.to + ":";
            for (const auto &line : v.shown)
                text += " -" + line;
            for (const auto &line : v.instead)
                text += " +" + line;
            found.push_back(text);
        }
        EXPECT_EQ(found, c.found) << testing::PrintToString(c.lines);
    }
    // The same lines that give a change in the first row of the table give none here, so it is the
    // info string that decides whether a block is read at all, and not what its lines look like.
    EXPECT_TRUE(variants({block{"", "", {"--- Debian 13", "+++ Debian 12", "-a", "+b"}}}).empty())
        << "a block that is not marked diff";
    // Refused: a line that is neither taken away nor put in, and a change
    // that begins with what it puts in.
    for (const auto &lines :
         std::vector<std::vector<std::string>>{{"--- Debian 13", "+++ Debian 12", "-a", " b", "+c"},
                                               {"--- Debian 13", "+++ Debian 12", "-a", "", "+c"},
                                               {"--- Debian 13", "+++ Debian 12", "+c"}})
        EXPECT_THROW(variants({block{"Other versions", "diff", lines}}), std::runtime_error)
            << testing::PrintToString(lines);
}

struct suite_case {
    std::string os_release;
    std::string suite;
};

TEST(document, suite_of_names_a_system_as_the_changes_for_other_suites_do)
{
    // A Debian is known by its ID and written "Debian", not by its NAME, "Debian GNU/Linux".
    // Quotes of either kind around a value are taken off. A VERSION_ID in a comment line does not
    // count, so that system is "unstable", and ID_LIKE=debian does not make a Debian of another
    // system, which keeps its own name and version, "Ubuntu 24.04".
    std::vector<suite_case> const cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\nID=debian\n",
         "Debian 12"},
        {"ID=debian\nVERSION_ID='13'\n", "Debian 13"},
        {"PRETTY_NAME=\"Debian GNU/Linux forky/sid\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_CODENAME=forky\nID=debian\n",
         "unstable"},
        {"# VERSION_ID=\"12\"\nID=debian\n", "unstable"},
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nID=ubuntu\nID_LIKE=debian\n", "Ubuntu 24.04"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(suite_of(c.os_release), c.suite) << c.os_release;
}

// The lines shown, and what they should become on the suite. Each row is run against the one list
// of changes in the test, so a change added there has to be checked against all the rows.
struct as_on_case {
    std::string suite;
    std::vector<std::string> shown;
    std::vector<std::string> as_printed;
};

TEST(document, as_on_puts_a_suite_s_lines_in_place_of_those_shown)
{
    // "c" appears in changes for different suites, so a row shows whether the suite is looked at:
    // for Debian 12 "b", "c" becomes "B", while for Debian 14 the "c" alone becomes "C1", "C2".
    // The third change is written with three blanks, and has to match the line "x y" with one.
    std::vector<variant> const changes = {
        {"Debian 13", "Debian 12", {"b", "c"}, {"B"}},
        {"Debian 13", "Debian 14 and unstable", {"c"}, {"C1", "C2"}},
        {"Debian 13", "Debian 12", {"x   y"}, {"X"}},
    };
    // A change applies only where its lines stand together: "b", "x", "c" stays as it is, though
    // it holds both lines of the first change. Suite names are compared whole, so that "Debian 1"
    // takes nothing from the changes for "Debian 12".
    std::vector<as_on_case> const cases = {
        {"Debian 12", {"a", "b", "c", "d"}, {"a", "B", "d"}},
        {"Debian 14", {"a", "b", "c", "d"}, {"a", "b", "C1", "C2", "d"}},
        {"unstable", {"a", "b", "c", "d"}, {"a", "b", "C1", "C2", "d"}},
        {"Debian 12", {"x y"}, {"X"}},
        // Unchanged: the suite the outputs are from, one that no change
        // names, a suite whose name begins another's, and lines that a
        // change names only in part.
        {"Debian 13", {"a", "b", "c"}, {"a", "b", "c"}},
        {"Debian 1", {"b", "c"}, {"b", "c"}},
        {"Debian 15", {"c"}, {"c"}},
        {"Debian 12", {"b", "x", "c"}, {"b", "x", "c"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(as_on(c.shown, changes, c.suite), c.as_printed)
            << c.suite << ": " << testing::PrintToString(c.shown);
}

TEST(document, program_of_is_the_first_word_that_sets_no_variable)
{
    // A command's name may end without a blank, as in "heapcell|sed", and an argument with "=" in
    // it, such as --leak-check=full, comes too late to matter. Where there are only assignments,
    // or nothing, the result is an empty string, which a caller must expect.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"valgrind --leak-check=full build/release/heapcell", "valgrind"},
        {"ASAN_OPTIONS=detect_leaks=1 build/sanitize/heapcell; echo $?", "build/sanitize/heapcell"},
        {"A=1 B=2   setarch -R heapcell", "setarch"},
        {"gdb -q \\\n    -ex run heapcell", "gdb"},
        {"heapcell|sed -n 1p", "heapcell"},
        {"heapcell >/dev/full; echo $?", "heapcell"},
        {"A=1", ""},
        {"", ""},
    };
    for (const auto &[command, program] : cases)
        EXPECT_EQ(program_of(command), program) << command;
}

// The sessions expected, flattened into one list: each command with its "$ " put back, followed by
// its output lines. A command of several lines is one string with newlines in it, whereas each
// output line is a string of its own.
struct sessions_case {
    std::vector<std::string> lines;
    std::vector<std::string> found; // each command, then its output
};

TEST(document, sessions_are_commands_and_what_they_printed)
{
    // A command keeps its backslashes, newlines and indentation, so that a shell can be given it
    // unchanged. Only a command's lines are joined so: "out \" in the output stays apart from
    // "more". Lines before the first command belong to no session and are dropped, and "$a", with
    // no blank after the sign, starts none.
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
            // The command comes without its prompt, which is added here so that the list shows
            // where each session begins.
            found.push_back("$ " + s.command);
            found.insert(found.end(), s.output.begin(), s.output.end());
        }
        EXPECT_EQ(found, c.found) << testing::PrintToString(c.lines);
    }
}

// A block as a table shows it: "(heading) info: line / line".
std::string rendered(const block &b)
{
    // The blank after the heading is written even where the info string is empty, so an unmarked
    // block reads "() : a" and a marked one "() sh: a". The expected strings in the tables below
    // depend on this spacing.
    std::string s = "(" + b.heading + ") " + b.info + ":";
    for (std::size_t i = 0; i < b.lines.size(); ++i)
        s += (i == 0 ? " " : " / ") + b.lines[i];
    return s;
}

// The source of a manual page and its examples as rendered() writes them. In the C++ strings the
// roff comment .\" has to be written with both its backslash and its quote escaped.
struct roff_case {
    std::string text;
    std::vector<std::string> blocks;
};

// An example is typed where a comment ".\" sh" comes just before it, or
// before the .RS that indents it; else it shows output, or a session.
TEST(document, roff_blocks_are_the_examples_marked_sh_where_typed)
{
    // A mark is used up by the next example: of two in a row after one mark, the second is plain.
    // It outlasts any number of .RS lines, but a line of text, a .PP or a .SH before the example
    // cancels it. Within an example such a comment is neither a line of it nor a mark for the next
    // one. The comment's text is taken as it is, "output" as well as "sh".
    std::vector<roff_case> const cases = {
        {".SH EXAMPLES\n.\\\" sh\n.EX\napt install ./heapcell_*.deb\n.EE\n",
         {"(EXAMPLES) sh: apt install ./heapcell_*.deb"}},
        {".PP\n.\\\" sh\n.RS\n.EX\napt install ./heapcell_*.deb\n.EE\n.RE\n",
         {"() sh: apt install ./heapcell_*.deb"}},
        {".RS\n.\\\" sh\n.EX\nmake\n.EE\n.RE\n", {"() sh: make"}},
        {".\\\" sh\n.RS\n.RS\n.EX\nmake\n.EE\n", {"() sh: make"}},
        // Not typed: unmarked, or marked elsewhere.
        {".PP\n.RS\n.EX\n$ heapcell\nThe HEAP ADDRESS\n.EE\n.RE\n",
         {"() : $ heapcell / The HEAP ADDRESS"}},
        {".\\\" sh\nInstall it:\n.RS\n.EX\nmake\n.EE\n", {"() : make"}},
        {".\\\" sh\n.PP\n.EX\nmake\n.EE\n", {"() : make"}},
        {".\\\" sh\n.SH EXAMPLES\n.EX\nmake\n.EE\n", {"(EXAMPLES) : make"}},
        {".\\\" sh\n.EX\na\n.EE\n.EX\nb\n.EE\n", {"() sh: a", "() : b"}},
        {".\\\" sh\n.EX\na\n.EE\n.RS\n.EX\nb\n.EE\n", {"() sh: a", "() : b"}},
        {".EX\na\n.EE\n.\\\" sh\n", {"() : a"}},
        {".EX\n.\\\" sh\na\n.EE\n.EX\nb\n.EE\n", {"() : a", "() : b"}},
        {".\\\" output\n.EX\na\n.EE\n", {"() output: a"}},
        // The heading, and the escapes the examples use.
        {".SH EXAMPLES\n.EX\na\n.EE\n.SH FILES\n.EX\nb\n.EE\n", {"(EXAMPLES) : a", "(FILES) : b"}},
        {".EX\n$ heapcell | sed \\-n \\(aq1s/.* is //p\\(aq\n\\&...\ngdb \\e\n\\(dqx\\(dq\n.EE\n",
         {"() : $ heapcell | sed -n '1s/.* is //p' / ... / gdb \\ / \"x\""}},
        {"no example\n", {}},
    };
    std::string const dir = tempdir();
    std::string const path = dir + "/page.1";
    for (const auto &c : cases) {
        // The file is truncated when it is opened and closed at the end of the statement, so
        // roff_blocks() reads this row's text alone and in full.
        std::ofstream(path) << c.text;
        std::vector<std::string> found;
        for (const auto &b : roff_blocks(path))
            found.push_back(rendered(b));
        EXPECT_EQ(found, c.blocks) << c.text;
    }
    std::filesystem::remove_all(dir);
}

// A lab's text and what should be read from it. The setup is compared by content, as rendered()
// gives it, but an experiment only by its title and the info strings of its blocks in order, with
// "-" for a plain block. That is enough to tell which blocks were taken and which left out.
struct lab_case {
    std::string what;
    std::string text;
    std::vector<std::string> setup;       // each block
    std::vector<std::string> experiments; // each "title: info info", "-" for none
};

TEST(document, lab_of_reads_the_setup_and_each_section_that_makes_a_change)
{
    // The three kinds of block that the rows are put together from. Each ends in a newline, which
    // they need, since the next fence or heading has to begin a line of its own.
    std::string const diff = "```diff\n@@ -1 +1 @@\n-a\n+b\n```\n";
    std::string const build = "```sh\nmake\n```\n";
    std::string const run = "```\n$ ./a\nb\n```\n";
    // What counts is where a block stands. A typed block in a section without a diff is setup
    // before the first experiment, and is left out after it. In the experiment's own section,
    // "make" before the diff is in neither list: the setup has only "ls" and the experiment is
    // "diff -". A diff within an HTML comment makes no experiment, so that row expects both lists
    // empty.
    std::vector<lab_case> const cases = {
        {"a setup, and a section with a diff",
         "# Lab\n\n## Before you start\n\n```sh\ncp main.cpp main.cpp.orig\n```\n\n## 1. One\n\n" +
             diff + "\n" + build + "\n" + run,
         {"(Before you start) sh: cp main.cpp main.cpp.orig"},
         {"1. One: diff sh -"}},
        {"a section without a diff, its typed blocks before any experiment",
         "## 1. One\n\n" + run + build,
         {"(1. One) sh: make"},
         {}},
        {"a section with two diffs",
         "## 1. One\n" + diff + build + run + diff + run,
         {},
         {"1. One: diff sh - diff -"}},
        {"typed blocks before the first section, and their text",
         "Some text.\n\n```sh\nls\n```\n\n" + run + "## 1. One\n" + diff,
         {"() sh: ls"},
         {"1. One: diff"}},
        {"blocks of the first experiment's section before its diff",
         "## Before you start\n```sh\nls\n```\n## 1. One\nFirst:\n" + build + run + diff + run,
         {"(Before you start) sh: ls"},
         {"1. One: diff -"}},
        {"the last section, at the end of the file with no newline",
         "## 1. One\n" + diff + run + "## 2. Two\n" + diff + "```\n$ ./a\nb\n```",
         {},
         {"1. One: diff -", "2. Two: diff -"}},
        {"a section after the last experiment",
         "## 1. One\n" + diff + run + "## For a teacher\n```sh\ndiff -u a b\n```\n" + run,
         {},
         {"1. One: diff -"}},
        {"a section without a diff between two experiments",
         "## 1. One\n" + diff + "## Aside\n" + build + run + "## 2. Two\n" + diff,
         {},
         {"1. One: diff", "2. Two: diff"}},
        {"a subsection of an experiment",
         "## 1. One\n" + diff + "### Then\n" + build,
         {},
         {"1. One: diff sh"}},
        {"a diff in an HTML comment, which the reader does not see",
         "## Before you start\n<!-- installed\n```sh\nmkdir x\n```\n-->\n## 1. One\n<!-- "
         "installed\n" +
             diff + "-->\n" + run,
         {},
         {}},
        {"blocks in a setup that are not typed",
         "## Before you start\n" + run + "## 1. One\n" + diff,
         {},
         {"1. One: diff"}},
        {"no experiment", "## Before you start\n" + build, {"(Before you start) sh: make"}, {}},
    };
    std::string const dir = tempdir();
    std::string const path = dir + "/lab.md";
    for (const auto &c : cases) {
        std::ofstream(path) << c.text;
        lab const l = lab_of(path);
        std::vector<std::string> setup;
        for (const auto &b : l.setup)
            setup.push_back(rendered(b));
        std::vector<std::string> experiments;
        for (const auto &e : l.experiments) {
            // For a section with a diff, commands and a session this builds "1. One: diff sh -".
            std::string s = e.title + ":";
            for (const auto &b : e.blocks)
                s += " " + (b.info.empty() ? std::string("-") : b.info);
            experiments.push_back(s);
        }
        // Both lists are checked, even where the first is wrong, because a block put in the wrong
        // place usually shows in the two together.
        EXPECT_EQ(setup, c.setup) << c.what << ":\n" << c.text;
        EXPECT_EQ(experiments, c.experiments) << c.what << ":\n" << c.text;
    }
    std::filesystem::remove_all(dir);
}

TEST(document, slug_is_a_title_as_a_name_without_its_number)
{
    // Each character is replaced on its own, and runs are not shortened: "C++ & more" has five
    // between "c" and "more", two plus signs, a blank, an ampersand and a blank, and so five
    // underscores. A title without a number is converted whole.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"3. A second float", "a_second_float"},
        {"13. The modern way", "the_modern_way"},
        {"2. Read it before you store it", "read_it_before_you_store_it"},
        {"1. C++ & more", "c_____more"},
        {"One", "one"},
    };
    for (const auto &[title, name] : cases)
        EXPECT_EQ(slug(title), name) << title;
}

// A picture read back as a line for each box, mark, note and arrow.
std::vector<std::string> read_back(const picture &p)
{
    // The order is fixed, all boxes, then marks, notes and arrows, whatever their order in the
    // picture, and the lists expected have to follow it. Marks and notes are numbered from 0, each
    // in their own list, and an arrow names its ends by those numbers.
    std::vector<std::string> out;
    // Addresses are written in hex without the 0x, so that 0x10 is expected as "10". The stream is
    // a new one for each number, so no text or format is left over from the last.
    auto hex = [](std::uintptr_t n) {
        std::ostringstream o;
        o << std::hex << n;
        return o.str();
    };
    for (const auto &b : p.boxes)
        out.push_back("box " + hex(b.start) + "-" + hex(b.end) + " " + b.label);
    for (const auto &m : p.marks)
        out.push_back("mark " + hex(m.at) + " in " + std::to_string(m.box) + " " + m.text);
    for (const auto &n : p.notes)
        out.push_back("note " + n);
    // An arrow starts from a mark or from a note. The note is dereferenced without a test once
    // there is no mark, so this relies on picture_of() having set one of the two.
    for (const auto &a : p.arrows)
        out.push_back(
            "arrow " +
            (a.mark ? "mark " + std::to_string(*a.mark) : "note " + std::to_string(*a.note)) +
            " to " + std::to_string(a.to));
    return out;
}

TEST(document, picture_of_reads_boxes_marks_notes_and_arrows)
{
    // The heading line that a picture must begin with. It is kept apart so that the row "no
    // heading" can cut exactly this much off a picture that is otherwise accepted.
    std::string const head = "  address  what is there\n";
    // The columns matter here: the "+" at each end of the arrow and the bars between them stand in
    // one column, which is how the line is followed from y at 0x38 up to x at 0x14. A row with an
    // address and text in it is a mark, and one without an address gives the box's label. The ":"
    // row is the gap between two boxes.
    std::string const two = head + "  0x10  +------------+\n"
                                   "        | a          |\n"
                                   "  0x14  |   x        | <--+\n"
                                   "  0x20  +------------+    |\n"
                                   "        :  nothing   :    |\n"
                                   "  0x30  +------------+    |\n"
                                   "        | b          |    |\n"
                                   "  0x38  |   y        | ---+\n"
                                   "  0x40  +------------+\n";
    // An empty list stands for a refusal, so a row that should be accepted must expect at least
    // one line.
    struct row {
        char const *what;
        std::string text;
        std::vector<std::string> read; // {} where it is refused
    };
    // In the second row the arrow to y is drawn across the column of the arrow to x, which must be
    // followed through that dash and not turn there. In the third, one arrowhead with two corners
    // makes two arrows to mark 0, and the box without a label leaves a blank at the end of "box
    // 10-20 ". The broken arrow differs from a good one only by the bar missing beside the label.
    std::vector<row> const table{
        {"two boxes, an arrow up",
         two,
         {"box 10-20 a", "box 30-40 b", "mark 14 in 0 x", "mark 38 in 1 y", "arrow mark 1 to 0"}},
        {"an arrow from a note, crossing another",
         head + "  0x10  +------+\n"
                "        | a    |\n"
                "  0x14  |   x  | <--+\n"
                "  0x18  |   y  | <-----+\n"
                "  0x20  +------+    |  |\n"
                "                    |  |\n"
                "  p = 0x14 ---------+  |\n"
                "  q = 0x18 ------------+\n",
         {"box 10-20 a", "mark 14 in 0 x", "mark 18 in 0 y", "note p = 0x14", "note q = 0x18",
          "arrow note 0 to 0", "arrow note 1 to 1"}},
        {"two arrows to one mark",
         head + "  0x10  +------+\n"
                "  0x14  |   x  | <--+--+\n"
                "  0x20  +------+    |  |\n"
                "                    |  |\n"
                "  p = 0x14 ---------+  |\n"
                "  q = 0x14 ------------+\n",
         {"box 10-20 ", "mark 14 in 0 x", "note p = 0x14", "note q = 0x14", "arrow note 0 to 0",
          "arrow note 1 to 0"}},
        {"a note alone",
         head + "  0x10  +--+\n        | a |\n  0x20  +--+\n\n  a note\n",
         {"box 10-20 a", "note a note"}},
        {"no heading", two.substr(head.size()), {}},
        {"addresses that go down", head + "  0x20  +--+\n        | a |\n  0x10  +--+\n", {}},
        {"a mark past its box's end", head + "  0x10  +--+\n  0x30  |   x  |\n  0x20  +--+\n", {}},
        {"a mark before its box", head + "  0x10  +--+\n  0x08  |   x  |\n  0x20  +--+\n", {}},
        {"a box not closed", head + "  0x10  +--+\n        | a |\n", {}},
        {"a gap inside a box",
         head + "  0x10  +--+\n        | a |\n        :  nothing  :\n  0x20  +--+\n",
         {}},
        {"an arrow to a label",
         head +
             "  0x10  +------+\n        | a    | <--+\n  0x14  |   x  | ---+\n  0x20  +------+\n",
         {}},
        {"an arrow that points at nothing",
         head + "  0x10  +------+\n  0x14  |   x  | ---+\n  0x20  +------+\n",
         {}},
        {"an arrow broken on the way",
         head + "  0x10  +------+\n  0x14  |   x  | <--+\n        | a    |\n"
                "  0x18  |   y  | ---+\n  0x20  +------+\n",
         {}},
        {"a line of no picture", head + "  0x10  +--+\n  what?\n  0x20  +--+\n", {}},
    };
    for (const auto &t : table) {
        std::vector<std::string> read;
        try {
            // Only std::invalid_argument counts as a refusal. An exception of another type is not
            // caught here, and fails the test.
            read = read_back(picture_of(lines_of(t.text)));
        } catch (const std::invalid_argument &e) {
            // A refusal is right only where nothing was expected. The loop then goes on to the
            // next row, as there is no picture to compare.
            EXPECT_TRUE(t.read.empty()) << t.what << ": refused: " << e.what() << "\n" << t.text;
            continue;
        }
        // Checked apart from the comparison below so that a picture wrongly accepted is reported
        // as such, and not merely as lists that differ.
        EXPECT_FALSE(t.read.empty()) << t.what << ": not refused\n" << t.text;
        EXPECT_EQ(read, t.read) << t.what << "\n" << t.text;
    }
}

} // namespace
