// The README's sessions with valgrind, gdb and ltrace, run on the built
// heapcell: each tool must see the cell that the report names.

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
std::string readme_command(const std::string &tool)
{
    std::istringstream in(slurp(HEAPCELL_README));
    std::string const program = "build/run/heapcell";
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

// The line of main.cpp that allocates the cell.
int line_of_new_float()
{
    std::istringstream in(slurp(HEAPCELL_MAIN_CPP));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (line.find("new float") != std::string::npos)
            return n;
    }
    throw std::runtime_error(std::string(HEAPCELL_MAIN_CPP) + ": no 'new float'");
}

// Why a tool cannot show the cell here, or nothing where it can. Debian has
// no ltrace, nor valgrind, for some of its architectures.
std::optional<std::string> unseen(const std::string &tool)
{
    if (auto why = emulated())
        return why;
    if (run({"sh", "-c", "command -v " + tool}).code != 0)
        return tool + " is not installed (on Debian: apt-get install " + tool + ")";
    return std::nullopt;
}

// The README's session with a tool, run on the heapcell under test.
result session(const std::string &tool)
{
    setup s;
    s.argv = {"sh", "-c", readme_command(tool)};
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
    if (auto why = no_debug_info(HEAPCELL)) {
        if (auto need = debug_info_expected())
            FAIL() << "valgrind cannot name main.cpp's line: " << *why
                   << "; yet it must have it: " << *need;
        GTEST_SKIP() << "valgrind cannot name main.cpp's line: " << *why;
    }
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
    if (auto why = no_debug_info(HEAPCELL)) {
        if (auto need = debug_info_expected())
            FAIL() << "gdb cannot find ptr: " << *why << "; yet it must have it: " << *need;
        GTEST_SKIP() << "gdb cannot find ptr: " << *why;
    }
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

// What the README and the manual page say valgrind shows: the line that
// allocates the cell.
TEST(documents, quote_the_line_of_new_float)
{
    std::string const line = std::to_string(line_of_new_float());
    static std::regex const quoted(R"(main\.cpp:([0-9]+)|on line ([0-9]+))");
    for (const char *path : {HEAPCELL_README, HEAPCELL_MANUAL}) {
        SCOPED_TRACE(path);
        std::string const text = slurp(path);
        int seen = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
            ++seen;
            EXPECT_EQ((*it)[1].matched ? (*it)[1].str() : (*it)[2].str(), line)
                << "quotes " << it->str() << ", but new float is on line " << line;
        }
        EXPECT_GT(seen, 0) << "quotes no line of main.cpp";
    }
}

} // namespace
