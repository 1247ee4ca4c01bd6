// The README's sessions with valgrind, gdb, ltrace, LeakSanitizer, lldb and
// strace, run on the built heapcell: each tool must see the cell that the
// report names.

#include "expect.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

std::string shell_quote(const std::string &s)
{
    std::string o = "'";
    for (char c : s)
        o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

// The command that the README shows for a tool under "Look at the cell
// yourself", with the program it runs replaced by the heapcell under test.
// The command begins with the tool's name, or with what the README sets
// before it, and ends with the program.
std::string readme_command(const std::string &tool,
                           const std::string &program = "build/run/heapcell")
{
    std::istringstream in(slurp(HEAPCELL_README));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0)
            inside = line == "## Look at the cell yourself";
        else if (inside && line.rfind("$ " + tool + " ", 0) == 0 && line.size() > program.size() &&
                 line.compare(line.size() - program.size(), program.size(), program) == 0)
            return line.substr(2, line.size() - 2 - program.size()) + shell_quote(HEAPCELL);
    }
    throw std::runtime_error(std::string(HEAPCELL_README) + ": no '$ " + tool + " ... " + program +
                             "' under 'Look at the cell yourself'");
}

// The first line of main.cpp that holds the text given.
int line_of(const std::string &text)
{
    std::istringstream in(slurp(HEAPCELL_MAIN_CPP));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (line.find(text) != std::string::npos)
            return n;
    }
    throw std::runtime_error(std::string(HEAPCELL_MAIN_CPP) + ": no '" + text + "'");
}

// The line that allocates the cell.
int line_of_new_float()
{
    return line_of("new float");
}

// Why a tool cannot show the cell here, or nothing where it can. Debian has
// no ltrace, valgrind nor lldb for some of its architectures.
std::optional<std::string> unseen(const std::string &tool, const std::string &package = "")
{
    if (auto why = emulated())
        return why;
    if (run({"sh", "-c", "command -v " + tool}).code != 0)
        return tool + " is not installed (on Debian: apt-get install " +
               (package.empty() ? tool : package) + ")";
    return std::nullopt;
}

// Why a tool cannot name the lines and variables of the heapcell under test,
// as the reason to skip its session, or nothing where it can. Where that
// heapcell must have debug information, the lack of it is also a failure.
std::optional<std::string> undebuggable(const std::string &what)
{
    auto why = no_debug_info(HEAPCELL);
    if (!why)
        return std::nullopt;
    if (auto need = debug_info_expected())
        ADD_FAILURE() << what << ": " << *why << "; yet it must have it: " << *need;
    return what + ": " + *why;
}

// The README's session with a tool, run on the heapcell under test.
result session(const std::string &tool, const std::string &program = "build/run/heapcell")
{
    setup s;
    s.argv = {"sh", "-c", readme_command(tool, program)};
    s.limit = 120;
    return run(s);
}

// The address on the report's first line, wherever it stands among a tool's
// own lines.
std::optional<std::string> printed(const std::vector<std::string> &lines)
{
    static std::regex const first_line("The HEAP ADDRESS stored in ptr is (0x[1-9a-f][0-9a-f]*)");
    std::smatch m;
    for (const auto &line : lines)
        if (std::regex_match(line, m, first_line))
            return m[1].str();
    return std::nullopt;
}

TEST(tools, valgrind_finds_4_bytes_in_1_block_from_operator_new_in_main_never_freed)
{
#ifdef HEAPCELL_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
#ifdef HEAPCELL_STATIC_PIE
    GTEST_SKIP() << "valgrind cannot replace the allocator of a static binary";
#endif
    if (auto why = unseen("valgrind"))
        GTEST_SKIP() << *why;
    if (auto why = undebuggable("valgrind cannot name main.cpp's line"))
        GTEST_SKIP() << *why;
    result const r = session("valgrind");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::optional<std::string> const addr = address(r.out);
    EXPECT_TRUE(addr) << "stdout is not the report";
    // valgrind's allocator places the cell the same way in every run.
    EXPECT_EQ(address(session("valgrind").out), addr) << "another address in a second run";

    // valgrind's own lines, without their ==PID== prefix.
    std::vector<std::string> said;
    static std::regex const own("==[0-9]+== ?(.*)");
    for (const auto &line : lines_of(r.err)) {
        std::smatch m;
        if (std::regex_match(line, m, own))
            said.push_back(m[1]);
    }
    auto const at = std::find(said.begin(), said.end(),
                              "4 bytes in 1 blocks are definitely lost in loss record 1 of 1");
    ASSERT_TRUE(at != said.end()) << "no record of the cell lost";
    ASSERT_GE(said.end() - at, 3);
    EXPECT_TRUE(std::regex_match(
        at[1], std::regex(R"(   at 0x[0-9A-F]+: operator new\(unsigned (long|int)\) \(.*\))")))
        << at[1];
    std::smatch by;
    EXPECT_TRUE(std::regex_match(
        at[2], by, std::regex(R"(   by 0x[0-9A-F]+: main \((.*/)?main\.cpp:([0-9]+)\))")))
        << at[2];
    EXPECT_EQ(by[2].str(), std::to_string(line_of_new_float()))
        << "valgrind names another line than that of new float";
    for (const char *line :
         {"   definitely lost: 4 bytes in 1 blocks", "   indirectly lost: 0 bytes in 0 blocks",
          "     possibly lost: 0 bytes in 0 blocks", "   still reachable: 0 bytes in 0 blocks"})
        EXPECT_NE(std::find(said.begin(), said.end(), line), said.end()) << "no '" << line << "'";
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "ERROR SUMMARY: 1 errors from 1 contexts (suppressed: 0 from 0)"),
              said.end())
        << "not the one error";
}

TEST(tools, gdb_shows_ptr_holding_the_printed_address_in_the_heap_and_1_9_there)
{
    if (auto why = unseen("gdb"))
        GTEST_SKIP() << *why;
    if (auto why = undebuggable("gdb cannot find ptr"))
        GTEST_SKIP() << *why;
    result const r = session("gdb");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> const lines = lines_of(r.out);
    std::optional<std::string> const addr = printed(lines);
    ASSERT_TRUE(addr) << "the report's first line is not on stdout";
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("The VALUE stored at that address is 1.9"));
    EXPECT_TRUE(has("$1 = (float *) " + *addr)) << "ptr does not hold " << *addr;
    EXPECT_TRUE(has(*addr + ":\t0x3ff33333")) << "the word at " << *addr << " is not 1.9F";
    EXPECT_TRUE(has("$2 = 1.89999998"));
    // With address randomisation off, as gdb runs a program, it stays put.
    EXPECT_EQ(printed(lines_of(session("gdb").out)), addr) << "another address in a second run";

    // The mapping that holds the address: its start, end, size and offset,
    // then its permissions and name. How the columns are padded, and
    // whether the name has a blank after it, differ from one gdb to another.
    auto const cell = static_cast<std::uintptr_t>(std::stoull(*addr, nullptr, 16));
    static std::regex const mapping(
        R"(\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+[-rwxps]{4}\s*(.*?)\s*)");
    std::optional<std::string> in;
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, mapping) && std::stoull(m[1], nullptr, 16) <= cell &&
            cell < std::stoull(m[2], nullptr, 16))
            in = m[3].str();
    }
    ASSERT_TRUE(in) << *addr << " is in no mapping that gdb lists";
#ifdef HEAPCELL_SANITIZED
    // AddressSanitizer's allocator maps memory of its own for the heap.
    EXPECT_EQ(*in, "");
#else
    EXPECT_EQ(*in, "[heap]");
#endif
}

TEST(tools, ltrace_shows_operator_new_asking_for_4_bytes_at_the_printed_address)
{
#ifdef HEAPCELL_STATIC_PIE
    GTEST_SKIP() << "a static binary makes no calls into shared libraries for ltrace to see";
#endif
#if defined(HEAPCELL_SANITIZED) && defined(__clang__)
    GTEST_SKIP() << "clang links AddressSanitizer's operator new into heapcell itself, so "
                    "heapcell makes no call into a library for ltrace to see";
#endif
    if (auto why = unseen("ltrace"))
        GTEST_SKIP() << *why;
    result const r = session("ltrace");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::optional<std::string> const addr = address(r.out);
    ASSERT_TRUE(addr) << "stdout is not the report";

    // The call, and its result on the same line or where ltrace resumes it.
    // The 4 may be followed by whatever the other argument registers held
    // (ltrace 0.7.3), or by nothing (0.7.91).
    static std::regex const call(
        R"(heapcell->operator new\(unsigned (long|int)\)\(4([,)]| <unfinished \.\.\.>).*)");
    static std::regex const returned(R"(.*operator new\(unsigned (long|int)\).* = (0x[0-9a-f]+))");
    std::vector<std::string> const lines = lines_of(r.err);
    auto const start = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return std::regex_match(line, call);
    });
    ASSERT_TRUE(start != lines.end()) << "no call of operator new for 4 bytes from heapcell";
    // heapcell's one allocation is the cell: no other operator new, from
    // any object, and no malloc but the one that operator new makes.
    static std::regex const any_call(R"([^ <]+->.*)");
    std::vector<std::string> calls;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(calls),
                 [](const std::string &line) { return std::regex_match(line, any_call); });
    std::string seen;
    for (const auto &c : calls)
        seen += "\n  " + c;
#ifdef HEAPCELL_SANITIZED
    // AddressSanitizer's operator new takes memory of its own, not malloc's.
    EXPECT_EQ(calls.size(), 1U) << "allocations other than the cell's:" << seen;
#else
    EXPECT_EQ(calls.size(), 2U) << "allocations other than the cell's:" << seen;
#endif
    std::optional<std::string> result_of_new;
    for (auto it = start; it != lines.end() && !result_of_new; ++it) {
        std::smatch m;
        if (std::regex_match(*it, m, returned))
            result_of_new = m[2].str();
    }
    EXPECT_EQ(result_of_new, addr) << "operator new did not return the printed address";
#ifndef HEAPCELL_SANITIZED
    // AddressSanitizer's operator new takes memory of its own, not malloc's.
    static std::regex const malloc4(R"(libstdc\+\+\.so\.6->malloc\(4\) += (0x[0-9a-f]+))");
    std::optional<std::string> from_malloc;
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, malloc4))
            from_malloc = m[1].str();
    }
    EXPECT_EQ(from_malloc, addr) << "malloc(4) did not return the printed address";
#endif
}

// An address as a number, whatever zeros pad it.
std::uintptr_t number(const std::string &hex)
{
    return static_cast<std::uintptr_t>(std::stoull(hex, nullptr, 16));
}

// The lines of what a tool wrote, on stdout and then stderr, without the
// carriage return that ends the lines of a terminal's (lldb's own, and the
// program's, which lldb runs on a terminal of its own).
std::vector<std::string> said_by(const result &r)
{
    std::vector<std::string> lines = lines_of(r.out + "\n" + r.err);
    for (auto &line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    return lines;
}

#ifdef HEAPCELL_SANITIZED
TEST(tools, leaksanitizer_finds_4_bytes_in_1_object_from_operator_new_at_the_line_of_new_float)
{
    // LeakSanitizer stops the program's threads with ptrace to look at them.
    if (auto why = emulated())
        GTEST_SKIP() << *why;
    result const r = session("ASAN_OPTIONS=detect_leaks=1", "build/sanitize/heapcell");
    SCOPED_TRACE(describe(r));
    std::vector<std::string> const lines = lines_of(r.err);
#ifdef __clang__
    // clang's runtime names functions and lines through llvm-symbolizer;
    // without, a frame is only a place in a file.
    static std::regex const unnamed(R"(    #1 0x[0-9a-f]+  \(.*\+0x[0-9a-f]+\).*)");
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::string &line) { return std::regex_match(line, unnamed); }))
        if (auto why = unseen("llvm-symbolizer", "llvm"))
            GTEST_SKIP() << "clang's LeakSanitizer named no function nor line: " << *why;
#endif
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 1) << "not LeakSanitizer's exit status";
    EXPECT_TRUE(address(r.out)) << "stdout is not the report";

    static std::regex const error("==[0-9]+==ERROR: LeakSanitizer: detected memory leaks");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) { return std::regex_match(line, error); }),
              1)
        << "not one leak report";
    static std::regex const leak("(Direct|Indirect) leak of .*");
    std::vector<std::size_t> leaks;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::regex_match(lines[i], leak))
            leaks.push_back(i);
    ASSERT_EQ(leaks.size(), 1U) << "not one leak";
    std::size_t const at = leaks[0];
    EXPECT_EQ(lines[at], "Direct leak of 4 byte(s) in 1 object(s) allocated from:");
    ASSERT_GT(lines.size(), at + 2);
    EXPECT_TRUE(std::regex_match(
        lines[at + 1],
        std::regex(R"(    #0 0x[0-9a-f]+ in operator new\(unsigned (long|int)\) .*)")))
        << lines[at + 1];
    EXPECT_TRUE(std::regex_match(lines[at + 2],
                                 std::regex(R"(    #1 0x[0-9a-f]+ in main (.*/)?main\.cpp:)" +
                                            std::to_string(line_of_new_float()) + "(:[0-9]+)?")))
        << lines[at + 2] << ": not main, at the line of new float";
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "SUMMARY: AddressSanitizer: 4 byte(s) leaked in 1 allocation(s)."),
              lines.end());
}
#endif

TEST(tools, lldb_shows_ptr_holding_the_printed_address_in_the_heap_and_1_9_there)
{
    if (auto why = unseen("lldb"))
        GTEST_SKIP() << *why;
    if (auto why = undebuggable("lldb cannot find ptr"))
        GTEST_SKIP() << *why;
    result const r = session("lldb");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> const lines = said_by(r);
    std::optional<std::string> const addr = printed(lines);
    ASSERT_TRUE(addr) << "the report's first line is not among lldb's";
    std::uintptr_t const cell = number(*addr);
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("The VALUE stored at that address is 1.9"));

    // Each line that a command printed, found by what it says: lldb pads
    // some addresses with zeros, and where its own lines fall among the
    // program's differs from run to run.
    static std::regex const frame(
        R"(frame #1: 0x[0-9a-f]+ [^ ]*`main at (.*/)?main\.cpp:[0-9]+.*)");
    static std::regex const ptr(R"(\(float \*\) ptr = 0x([0-9a-f]+))");
    static std::regex const word(R"(0x([0-9a-f]+): 0x3ff33333)");
    static std::regex const region(R"(\[0x([0-9a-f]+)-0x([0-9a-f]+)\) [-rwx]{3}(?: (.*))?)");
    std::optional<std::uintptr_t> in_ptr;
    std::optional<std::uintptr_t> word_at;
    std::optional<std::string> in;
    bool in_main = false;
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, frame))
            in_main = true;
        else if (std::regex_match(line, m, ptr))
            in_ptr = number(m[1]);
        else if (std::regex_match(line, m, word))
            word_at = number(m[1]);
        else if (std::regex_match(line, m, region) && number(m[1]) <= cell && cell < number(m[2]))
            in = m[3].str();
    }
    EXPECT_TRUE(in_main) << "frame 1 is not main";
    EXPECT_EQ(in_ptr, cell) << "ptr does not hold " << *addr;
    EXPECT_EQ(word_at, cell) << "the word at " << *addr << " is not 1.9F";
    EXPECT_TRUE(has("(float) *ptr = 1.89999998"));
    ASSERT_TRUE(in) << *addr << " is in no region that lldb names";
#ifdef HEAPCELL_SANITIZED
    // AddressSanitizer's allocator maps memory of its own for the heap.
    EXPECT_EQ(*in, "");
#else
    EXPECT_EQ(*in, "[heap]");
#endif
    static std::regex const exited(R"(Process [0-9]+ exited with status = 0 \(0x0+\))");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return std::regex_match(line, exited);
    })) << "heapcell did not exit with status 0 under lldb";
}

TEST(tools, strace_shows_the_printed_address_inside_the_heap_that_brk_made)
{
    if (auto why = unseen("strace"))
        GTEST_SKIP() << *why;
    result const r = session("strace");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::optional<std::string> const addr = address(r.out);
    ASSERT_TRUE(addr) << "stdout is not the report";

    // The heap begins at the break that the first brk(NULL) finds, and ends
    // at the last break that brk returns.
    static std::regex const asked(R"(brk\(NULL\) += 0x([0-9a-f]+))");
    static std::regex const moved(R"(brk\(0x[0-9a-f]+\) += 0x([0-9a-f]+))");
    std::optional<std::uintptr_t> start;
    std::optional<std::uintptr_t> moved_to;
    std::vector<std::string> const lines = lines_of(r.err);
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, asked) && !start)
            start = number(m[1]);
        if (std::regex_match(line, m, moved))
            moved_to = number(m[1]);
    }
    ASSERT_TRUE(start) << "no brk(NULL)";
    std::uintptr_t const end = moved_to.value_or(*start);
    std::uintptr_t const cell = number(*addr);
    bool const inside = *start <= cell && cell < end;
#ifdef HEAPCELL_SANITIZED
    // AddressSanitizer's allocator maps memory of its own for the heap.
    EXPECT_FALSE(inside) << *addr << " is in the heap that brk made";
#else
    EXPECT_LT(*start, end) << "brk made no heap";
    EXPECT_TRUE(inside) << *addr << " is not in the heap that brk made";
#endif
    EXPECT_NE(std::find(lines.begin(), lines.end(), "+++ exited with 0 +++"), lines.end());
}

// The lines of main.cpp that the README and the manual page quote from the
// tools: the one that allocates the cell, where valgrind and LeakSanitizer
// find it made, and the one that prints ptr, where lldb stops. Each quote
// names one of the two, and each document names the first.
TEST(documents, quote_the_line_of_new_float)
{
    std::string const cell = std::to_string(line_of_new_float());
    std::string const print = std::to_string(line_of("<< ptr"));
    static std::regex const quoted(R"(main\.cpp:([0-9]+)|on line ([0-9]+))");
    for (const char *path : {HEAPCELL_README, HEAPCELL_MANUAL}) {
        SCOPED_TRACE(path);
        std::string const text = slurp(path);
        int seen = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
            std::string const n = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            seen += n == cell ? 1 : 0;
            EXPECT_TRUE(n == cell || n == print)
                << "quotes " << it->str() << ", but new float is on line " << cell
                << " and ptr is printed on line " << print;
        }
        EXPECT_GT(seen, 0) << "quotes not the line of new float, " << cell;
    }
}

} // namespace
