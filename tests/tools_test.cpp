// The tool sessions of the tour (TOUR.md) and of the manual page's
// EXAMPLES, read from those documents and run on the heapcell under test:
// each tool must see the cell that the report names, in every build (that
// each session prints what it shows is sessions_test's to check, in the
// build it runs). And the documents' quotes of main.cpp and their picture
// of the memory, against main.cpp and a fresh run.

#include "document.h"
#include "expect.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// A document whose sessions the tests run.
struct document {
    std::string name;
    std::string path;
    bool roff; // a manual page's source, rather than Markdown
};

document const tour{"tour", HEAPCELL_TOUR, false};
document const manual{"manual", HEAPCELL_MANUAL, true};

void PrintTo(const document &d, std::ostream *os)
{
    *os << d.name;
}

// The commands that a document shows in its examples, as the reader would
// type them.
std::vector<std::string> commands_of(const document &d)
{
    std::vector<std::string> found;
    for (const auto &b : d.roff ? roff_blocks(d.path) : markdown_blocks(d.path))
        for (const auto &s : sessions(b))
            found.push_back(s.command);
    return found;
}

// The build trees that the README's and the tour's commands make, as
// build/NAME: those of the presets their cmake commands configure, a
// workflow's through the configure preset of its first step.
std::vector<std::string> documented_builds()
{
    std::string const presets = slurp(HEAPCELL_PRESETS);
    static std::regex const configure(R"(cmake (--workflow )?--preset ([a-z]+))");
    std::vector<std::string> found;
    for (const char *path : {HEAPCELL_README, HEAPCELL_TOUR})
        for (const auto &b : markdown_blocks(path))
            for (const auto &line : b.lines)
                for (std::sregex_iterator it(line.begin(), line.end(), configure), end; it != end;
                     ++it) {
                    std::string name = (*it)[2];
                    std::smatch m;
                    if ((*it)[1].matched &&
                        std::regex_search(
                            presets, m,
                            std::regex(
                                "\"name\": \"" + name +
                                R"re(",\s*"steps": \[\s*\{"type": "configure", "name": "([a-z]+)"\})re")))
                        name = m[1];
                    found.push_back("build/" + name);
                }
    return found;
}

// A document's first command that begins with the word given, with the heapcell
// it names replaced by the one under test: build/.../heapcell in the tour;
// in the manual page, the installed heapcell's name, or its path as the
// page is made (@HEAPCELL_PROGRAM@). A build that no command of the README
// or the tour makes is a fault: the learner who copies the command has no
// such heapcell. So is a tool given heapcell's bare name: gdb and lldb look
// for it in the current directory before PATH, where another heapcell may
// be, such as one that the experiments build.
std::string command(const document &d, const std::string &word)
{
    static std::regex const program(
        R"((^|[ |;])((build/[a-z]+/)?heapcell|@HEAPCELL_PROGRAM@)(?=$|[ |;>]))");
    static std::regex const named(R"((^|[ |;])(build/[a-z]+)/heapcell(?=$|[ |;>]))");
    static std::regex const bare(R"((^|[ |;])heapcell(?=$|[ |;>]))");
    std::vector<std::string> const all = commands_of(d);
    bool const exact = std::find(all.begin(), all.end(), word) != all.end();
    std::vector<std::string> seen;
    for (const auto &c : all) {
        if (c != word && (exact || c.rfind(word + " ", 0) != 0))
            continue;
        std::vector<std::string> const made = documented_builds();
        for (std::sregex_iterator it(c.begin(), c.end(), named), end; it != end; ++it)
            if (std::find(made.begin(), made.end(), (*it)[2].str()) == made.end())
                throw std::runtime_error(d.path + ": '" + c + "' runs " + (*it)[2].str() +
                                         "/heapcell, which no command of the README or the "
                                         "tour builds");
        if (c.rfind("heapcell", 0) != 0 && std::regex_search(c, bare))
            throw std::runtime_error(d.path + ": '" + c +
                                     "' gives a tool heapcell's bare name, which gdb and lldb "
                                     "look for in the current directory first");
        seen.push_back(std::regex_replace(c, program, "$1" + shell_quote(HEAPCELL)));
    }
    if (seen.empty())
        throw std::runtime_error(d.path + ": no command begins with '" + word + "'");
    return seen[0];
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

// Why a tool cannot name the lines and variables of the heapcell under test,
// or nothing where it can. Where that heapcell was built here with -g, the
// lack of it is a fault.
std::optional<std::string> undebuggable(const std::string &what)
{
    auto why = no_debug_info(HEAPCELL);
    if (!why)
        return std::nullopt;
    if (debug_info_expected())
        ADD_FAILURE() << what << ": " << *why << "; yet it was compiled with -g here";
    return what + ": " + *why;
}

#define SKIP_UNLESS_SEEN(...)                                                                      \
    do {                                                                                           \
        if (auto unseen_why = unseen(__VA_ARGS__))                                                 \
            HEAPCELL_SKIP(unseen_why->first, unseen_why->second);                                  \
    } while (false)

#define SKIP_UNLESS_DEBUGGABLE(what)                                                               \
    do {                                                                                           \
        if (auto debug_why = undebuggable(what))                                                   \
            HEAPCELL_SKIP(skip::debug_info, *debug_why);                                           \
    } while (false)

// A document's session that begins with the word given, run on the
// heapcell under test.
result run_session(const document &d, const std::string &word)
{
    setup s;
    s.argv = {"sh", "-c", command(d, word)};
    s.limit = 120;
    return run(s);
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

bool has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A mapping that gdb lists: where it starts and ends, and its name.
struct mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string name;
};

// The mappings among gdb's lines, by the columns every gdb prints: start,
// end, size and offset, then the permissions and the name. How the columns
// are padded, and whether the name has a blank after it, differ from one
// gdb to another.
std::vector<mapping> mappings(const std::vector<std::string> &lines)
{
    static std::regex const row(
        R"(\s*0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+[-rwxps]{4}\s*(.*?)\s*)");
    std::vector<mapping> v;
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            v.push_back({number(m[1]), number(m[2]), m[3]});
    }
    return v;
}

// The name of the mapping that holds an address, or nothing.
std::optional<std::string> holding(const std::vector<mapping> &maps, std::uintptr_t at)
{
    for (const auto &m : maps)
        if (m.start <= at && at < m.end)
            return m.name;
    return std::nullopt;
}

// What gdb's session of a document showed: the report's address, ptr's, and
// where gdb said ptr itself is (a register's name, or an address).
struct gdb_view {
    result r;
    std::vector<std::string> lines;
    std::optional<std::string> addr;
    std::vector<mapping> maps;
    std::optional<std::string> reg;     // ptr is in this register
    std::optional<std::uintptr_t> home; // or at this address
};

// What gdb's lines say: gdb_view's fields but the run.
gdb_view viewed(std::vector<std::string> lines)
{
    gdb_view v;
    v.lines = std::move(lines);
    v.addr = printed(v.lines);
    v.maps = mappings(v.lines);
    static std::regex const reg(
        R"(Address requested for identifier "ptr" which is in register \$(\w+))");
    static std::regex const home(R"(\$[0-9]+ = \(float \*\*\) 0x([0-9a-f]+))");
    for (const auto &line : v.lines) {
        std::smatch m;
        if (std::regex_match(line, m, reg))
            v.reg = m[1].str();
        else if (std::regex_match(line, m, home))
            v.home = number(m[1]);
    }
    return v;
}

gdb_view gdb_session(const document &d)
{
    result r = run_session(d, "gdb");
    gdb_view v = viewed(lines_of(r.out + "\n" + r.err));
    v.r = std::move(r);
    return v;
}

// Why the heapcell under test keeps its cell elsewhere than the README's
// picture draws it, or nothing where it keeps it there.
std::optional<std::string> unpictured()
{
#ifdef HEAPCELL_LINKED_STATIC
    return "a static binary loads no shared libraries, which the picture draws above the heap";
#elif defined(HEAPCELL_SANITIZED)
    return "AddressSanitizer keeps the cell in memory that it maps itself, not in the heap that "
           "the picture draws";
#else
    return std::nullopt;
#endif
}

class tools : public testing::TestWithParam<document> {};

TEST_P(tools, strace_shows_the_printed_address_inside_the_heap_that_brk_made)
{
    SKIP_UNLESS_SEEN("strace");
    result const r = run_session(GetParam(), "strace");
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
#if !defined(HEAPCELL_LINKED_STATIC) && !defined(HEAPCELL_SANITIZED) && defined(__x86_64__)
    // Two brk(NULL) before the break moves: the dynamic loader's, as it
    // starts, and the C library's, as malloc first needs memory. Neither
    // moves the break; strace -k shows where each came from.
    std::vector<std::string> calls;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(calls),
                 [](const std::string &line) { return line.rfind("brk(", 0) == 0; });
    ASSERT_GE(calls.size(), 3U) << "not two brk(NULL) and a move";
    for (std::size_t i = 0; i < 2; ++i) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(calls[i], m, asked) && number(m[1]) == *start) << calls[i];
    }
    EXPECT_TRUE(std::regex_match(calls[2], moved)) << calls[2];
    setup k;
    k.argv = {"strace", "-k", "-e", "trace=brk", HEAPCELL};
    result const from = run(k);
    std::vector<std::string> first_frames;
    std::vector<std::string> const klines = lines_of(from.err);
    for (std::size_t i = 0; i + 1 < klines.size(); ++i)
        if (klines[i].rfind("brk(NULL)", 0) == 0)
            first_frames.push_back(klines[i + 1]);
    ASSERT_GE(first_frames.size(), 2U) << "strace -k: " << describe(from);
    EXPECT_NE(first_frames[0].find("/ld-linux"), std::string::npos)
        << "the first brk(NULL) is not the loader's: " << first_frames[0];
    EXPECT_NE(first_frames[1].find("/libc.so"), std::string::npos)
        << "the second brk(NULL) is not the C library's: " << first_frames[1];
#endif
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
    EXPECT_TRUE(has(lines, "+++ exited with 0 +++"));
}

TEST_P(tools, gdb_shows_ptr_holding_the_printed_address_in_the_heap_and_1_9_there)
{
    SKIP_UNLESS_SEEN("gdb");
    SKIP_UNLESS_DEBUGGABLE("gdb cannot find ptr");
    gdb_view const v = gdb_session(GetParam());
    SCOPED_TRACE(describe(v.r));
    EXPECT_EQ(v.r.sig, 0);
    EXPECT_EQ(v.r.code, 0);
    ASSERT_TRUE(v.addr) << "the report's first line is not on stdout";
    EXPECT_TRUE(has(v.lines, "The VALUE stored at that address is 1.9"));
    EXPECT_TRUE(has(v.lines, "$1 = (float *) " + *v.addr)) << "ptr does not hold " << *v.addr;
    EXPECT_TRUE(has(v.lines, *v.addr + ":\t0x3ff33333"))
        << "the word at " << *v.addr << " is not 1.9F";
    static std::regex const value(R"(\$[0-9]+ = 1\.89999998)");
    EXPECT_TRUE(std::any_of(v.lines.begin(), v.lines.end(), [](const std::string &line) {
        return std::regex_match(line, value);
    })) << "*ptr is not 1.89999998";
    // With address randomisation off, as gdb runs a program, it stays put.
    EXPECT_EQ(printed(lines_of(run_session(GetParam(), "gdb").out)), v.addr)
        << "another address in a second run";

    std::optional<std::string> const in = holding(v.maps, number(*v.addr));
    ASSERT_TRUE(in) << *v.addr << " is in no mapping that gdb lists";
#ifdef HEAPCELL_SANITIZED
    // AddressSanitizer's allocator maps memory of its own for the heap.
    EXPECT_EQ(*in, "");
#else
    EXPECT_EQ(*in, "[heap]");
#endif
#ifndef HEAPCELL_SANITIZED
    // The write that gdb stopped at, where gdb shows its arguments: to
    // stdout, line 1 with its line feed, from the C library's buffer for
    // stdout, the heap's next block after the cell (32 bytes on, on
    // x86-64). AddressSanitizer's allocator places the buffer elsewhere.
    static std::regex const args(
        R"(Catchpoint 1 \(call to syscall write\), .*\((?:fd|a1)=([0-9]+), (?:buf|a2)=(0x[0-9a-f]+|[0-9]+), (?:nbytes|a3)=([0-9]+).*)");
    for (const auto &line : v.lines) {
        std::smatch m;
        if (!std::regex_match(line, m, args))
            continue;
        EXPECT_EQ(m[1].str(), "1") << line;
        EXPECT_EQ(m[3].str(), std::to_string(line1_label.size() + v.addr->size() + 1)) << line;
        auto const buf = static_cast<std::uintptr_t>(std::stoull(m[2].str(), nullptr, 0));
        EXPECT_EQ(holding(v.maps, buf), holding(v.maps, number(*v.addr))) << line;
        EXPECT_GT(buf, number(*v.addr)) << line;
#if defined(__x86_64__)
        EXPECT_EQ(buf, number(*v.addr) + 32) << line;
#endif
    }
#endif
#if defined(__x86_64__) && !defined(HEAPCELL_LINKED_STATIC)
    // With randomisation off, Linux loads a program two thirds of the way
    // up the 47 bits of addresses, and puts the stack at their top.
    std::optional<std::uintptr_t> loaded;
    std::optional<std::uintptr_t> top;
    for (const auto &m : v.maps) {
        if (!loaded && m.name.size() > 9 && m.name.substr(m.name.size() - 9) == "/heapcell")
            loaded = m.start;
        if (m.name == "[stack]")
            top = m.end;
    }
    EXPECT_EQ(loaded, std::uintptr_t{0x555555554000}) << "heapcell is loaded elsewhere";
    EXPECT_EQ(top, std::uintptr_t{0x7ffffffff000}) << "the stack ends elsewhere";
#endif
    // Where the session asks where ptr itself is: in a register, or in
    // memory on the stack.
    if (command(GetParam(), "gdb").find("&main::ptr") != std::string::npos) {
        EXPECT_TRUE(v.reg || v.home) << "gdb did not say where ptr is";
        if (v.home) {
            EXPECT_EQ(holding(v.maps, *v.home), "[stack]") << "ptr is not on the stack";
        }
    }
}

TEST_P(tools, lldb_shows_ptr_holding_the_printed_address_in_the_heap_and_1_9_there)
{
    SKIP_UNLESS_SEEN("lldb");
    SKIP_UNLESS_DEBUGGABLE("lldb cannot find ptr");
    result const r = run_session(GetParam(), "lldb");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> const lines = said_by(r);
    std::optional<std::string> const addr = printed(lines);
    ASSERT_TRUE(addr) << "the report's first line is not among lldb's";
    std::uintptr_t const cell = number(*addr);
    EXPECT_TRUE(has(lines, "The VALUE stored at that address is 1.9"));

    // Each line that a command printed, found by what it says: lldb pads
    // some addresses with zeros, and where its own lines fall among the
    // program's differs from run to run.
    static std::regex const frame(
        R"(frame #1: 0x([0-9a-f]+) [^ ]*`main at (.*/)?main\.cpp:[0-9]+.*)");
    static std::regex const frame0(R"( *frame #0: 0x([0-9a-f]+) (.*))");
    static std::regex const inlined(
        R"(Breakpoint 1: where = [^ ]*`main \+ [0-9]+ \[inlined\] std::ostream::operator<<\(void const\*\) .*)");
    std::optional<std::uintptr_t> main_at;
    std::optional<std::pair<std::uintptr_t, std::string>> top;
    [[maybe_unused]] bool inlined_in_main = false;
    static std::regex const ptr(R"(\(float \*\) ptr = 0x([0-9a-f]+))");
    static std::regex const word(R"(0x([0-9a-f]+): 0x3ff33333)");
    static std::regex const region(R"(\[0x([0-9a-f]+)-0x([0-9a-f]+)\) [-rwx]{3}(?: (.*))?)");
    std::optional<std::uintptr_t> in_ptr;
    std::optional<std::uintptr_t> word_at;
    std::optional<std::string> in;
    bool in_main = false;
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, frame)) {
            in_main = true;
            main_at = number(m[1]);
        } else if (std::regex_match(line, m, frame0)) {
            top = std::pair{number(m[1]), m[2].str()};
        } else if (std::regex_match(line, inlined)) {
            inlined_in_main = true;
        } else if (std::regex_match(line, m, ptr))
            in_ptr = number(m[1]);
        else if (std::regex_match(line, m, word))
            word_at = number(m[1]);
        else if (std::regex_match(line, m, region) && number(m[1]) <= cell && cell < number(m[2]))
            in = m[3].str();
    }
    EXPECT_TRUE(in_main) << "frame 1 is not main";
#ifdef HEAPCELL_OPTIMISED
    // The << is inlined into main: the breakpoint lies in main's own code,
    // and lldb shows the copy as frame 0, at main's address.
    EXPECT_TRUE(inlined_in_main) << "the breakpoint is not on a << inlined into main";
    ASSERT_TRUE(top) << "no frame 0";
    EXPECT_EQ(top->first, main_at) << "frame 0 is not at main's address";
    EXPECT_NE(top->second.find("[inlined]"), std::string::npos) << "frame 0 is not inlined";
#endif
    EXPECT_EQ(in_ptr, cell) << "ptr does not hold " << *addr;
    EXPECT_EQ(word_at, cell) << "the word at " << *addr << " is not 1.9F";
    EXPECT_TRUE(has(lines, "(float) *ptr = 1.89999998"));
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

TEST_P(tools, ltrace_shows_operator_new_asking_for_4_bytes_at_the_printed_address)
{
#ifdef HEAPCELL_LINKED_STATIC
    HEAPCELL_SKIP(skip::build,
                  "a static binary makes no calls into shared libraries for ltrace to see");
#endif
#if defined(HEAPCELL_SANITIZED) && defined(__clang__)
    HEAPCELL_SKIP(skip::build, "clang links AddressSanitizer's operator new into heapcell "
                               "itself, so heapcell makes no call into a library for ltrace "
                               "to see");
#endif
    SKIP_UNLESS_SEEN("ltrace");
    result const r = run_session(GetParam(), "ltrace");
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

TEST_P(tools, valgrind_finds_4_bytes_in_1_block_from_operator_new_in_main_never_freed)
{
#ifdef HEAPCELL_SANITIZED
    HEAPCELL_SKIP(skip::build, "valgrind cannot run a program built with AddressSanitizer");
#endif
#ifdef HEAPCELL_LINKED_STATIC
    HEAPCELL_SKIP(skip::build, "valgrind cannot replace the allocator of a static binary");
#endif
    SKIP_UNLESS_SEEN("valgrind");
    SKIP_UNLESS_DEBUGGABLE("valgrind cannot name main.cpp's line");
    result const r = run_session(GetParam(), "valgrind");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    std::optional<std::string> const addr = address(r.out);
    EXPECT_TRUE(addr) << "stdout is not the report";
    // valgrind's allocator places the cell the same way in every run.
    EXPECT_EQ(address(run_session(GetParam(), "valgrind").out), addr)
        << "another address in a second run";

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
        EXPECT_TRUE(has(said, line)) << "no '" << line << "'";
    EXPECT_TRUE(has(said, "ERROR SUMMARY: 1 errors from 1 contexts (suppressed: 0 from 0)"))
        << "not the one error";
    // The heap summary: three blocks, two of them the libraries' own, which
    // valgrind has them give back at the end; the cell is still in use.
    EXPECT_TRUE(has(said, "    in use at exit: 4 bytes in 1 blocks")) << "not the cell in use";
    static std::regex const usage(
        R"(  total heap usage: 3 allocs, 2 frees, [0-9,]+ bytes allocated)");
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string &line) {
        return std::regex_match(line, usage);
    })) << "not 3 allocations and 2 frees";

    // What the three are: the C++ library's pool for exceptions, asked for
    // as it starts; the cell; and the C library's buffer for stdout, as big
    // as a pipe's block, 4096 bytes, asked for as line 1 is written.
    setup s;
    s.argv = {"valgrind", "--trace-malloc=yes", HEAPCELL};
    result const traced_run = run(s);
    static std::regex const call(
        R"(--[0-9]+-- (malloc|calloc|realloc|memalign|_Zn[wa][jm]\w*)\(([^)]*)\) = (0x[0-9A-Fa-f]+))");
    std::vector<std::smatch> calls;
    std::vector<std::string> const made = lines_of(traced_run.err);
    std::vector<std::string> seen;
    for (const auto &line : made) {
        std::smatch m;
        if (std::regex_match(line, m, call)) {
            seen.push_back(m[1].str() + "(" + m[2].str() + ")");
            calls.push_back(m);
        }
    }
    ASSERT_EQ(calls.size(), 3U) << "not three allocations: " << describe(traced_run);
    EXPECT_EQ(calls[0][1].str(), "malloc") << seen[0];
    // Some KiB: 72 on x86-64, 12.5 on Debian 13's i386.
    EXPECT_GE(std::stoul(calls[0][2].str()), 8192U) << "not the exceptions' pool: " << seen[0];
    EXPECT_TRUE(calls[1][1].str().rfind("_Znw", 0) == 0 && calls[1][2].str() == "4") << seen[1];
    EXPECT_EQ(number(calls[1][3].str()), number(*address(traced_run.out)))
        << "the cell is not the second allocation";
    EXPECT_EQ(seen[2], "malloc(4096)") << "not stdout's buffer";
}

INSTANTIATE_TEST_SUITE_P(in, tools, testing::Values(tour, manual),
                         [](const testing::TestParamInfo<document> &i) { return i.param.name; });

#ifdef HEAPCELL_SANITIZED
TEST(tools, leaksanitizer_finds_4_bytes_in_1_object_from_operator_new_at_the_line_of_new_float)
{
    // LeakSanitizer stops the program's threads with ptrace to look at them.
    if (auto why = emulated())
        HEAPCELL_SKIP(skip::emulator, *why);
    result const r = run_session(tour, "ASAN_OPTIONS=detect_leaks=1");
    SCOPED_TRACE(describe(r));
    std::vector<std::string> const lines = lines_of(r.err);
#ifdef __clang__
    // clang's runtime names functions and lines through llvm-symbolizer;
    // without, a frame is only a place in a file.
    static std::regex const unnamed(R"(    #1 0x[0-9a-f]+  \(.*\+0x[0-9a-f]+\).*)");
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::string &line) { return std::regex_match(line, unnamed); }))
        if (auto why = unseen("llvm-symbolizer", "llvm"))
            HEAPCELL_SKIP(why->first,
                          "clang's LeakSanitizer named no function nor line: " + why->second);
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
    EXPECT_TRUE(has(lines, "SUMMARY: AddressSanitizer: 4 byte(s) leaked in 1 allocation(s)."));
}
#endif

#ifdef HEAPCELL_SANITIZED
// Under ptrace LeakSanitizer cannot look at the threads: heapcell prints its
// report all the same, then LeakSanitizer stops it with status 1 and says
// why.
TEST(tools, leaksanitizer_under_ptrace_stops_after_the_report_with_status_1)
{
    if (auto why = emulated())
        HEAPCELL_SKIP(skip::emulator, *why);
    std::string const on = "ASAN_OPTIONS=detect_leaks=1";
    for (const auto &tracer : {"strace -o /dev/null", "gdb -q -batch -ex run"}) {
        if (auto why = unseen(std::string(tracer).substr(0, std::string(tracer).find(' '))))
            HEAPCELL_SKIP(why->first, why->second);
        setup s;
        s.argv = {"sh", "-c", on + " " + tracer + " " + shell_quote(HEAPCELL)};
        s.limit = 120;
        result const r = run(s);
        SCOPED_TRACE(describe(r));
        std::vector<std::string> const lines = lines_of(r.out + r.err);
        EXPECT_EQ(r.code, tracer[0] == 's' ? 1 : 0) << tracer;
        EXPECT_TRUE(printed(lines)) << tracer << ": no report";
        EXPECT_TRUE(has(lines, "The VALUE stored at that address is 1.9")) << tracer;
        static std::regex const fatal("==[0-9]+==LeakSanitizer has encountered a fatal error\\.");
        static std::regex const hint(
            "==[0-9]+==HINT: LeakSanitizer does not work under ptrace \\(strace, gdb, etc\\)");
        for (const auto *re : {&fatal, &hint})
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
                return std::regex_match(line, *re);
            })) << tracer;
        if (tracer[0] == 'g') {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
                return line.find("exited with code 01]") != std::string::npos;
            })) << "gdb does not say that heapcell exited with status 1";
        }
    }
}
#endif

// The manual page's first examples, which need no tool: the report, the
// address alone, and the diagnostic with its status on a full device.
TEST(manual, examples_show_the_report_the_address_and_a_failed_write)
{
    auto example = [](const std::string &c) {
        setup s;
        s.argv = {"sh", "-c", c};
        return run(s);
    };
    expect_report(example(command(manual, "heapcell")));
    std::string const sed = command(manual, "heapcell |");
    result const only = example(sed);
    SCOPED_TRACE(describe(only));
    EXPECT_EQ(only.code, 0);
    ASSERT_FALSE(only.out.empty());
    EXPECT_TRUE(address_on(line1_label + only.out.substr(0, only.out.size() - 1)) &&
                only.out.back() == '\n')
        << "not the address alone: " << quote(only.out);
    result const full = example(command(manual, "heapcell >/dev/full;"));
    EXPECT_EQ(full.out, "1\n") << describe(full);
    EXPECT_EQ(full.err, "heapcell: write error: No space left on device\n") << describe(full);
}

// The manual page's EXIT STATUS names every ending that heapcell is seen to
// have, and no other: the statuses it lists, and the signals it names, are
// those of a run of each kind: the report; a full device; a pipe whose
// reader has gone; a file past its size limit, with SIGXFSZ at its
// default; and memory that runs out (the fixture whose operator new
// throws). The ways the C library's start-up and the loader end, of their
// choosing, are not in the list.
TEST(manual, exit_statuses_and_signals_are_those_heapcell_ends_with)
{
    std::set<std::string> stated;
    bool inside = false;
    std::string previous;
    static std::regex const signal(R"(SIG[A-Z]+)");
    static std::regex const status(R"(\.B ([0-9]+))");
    for (const auto &line : lines_of(slurp(HEAPCELL_MANUAL))) {
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH EXIT STATUS";
        if (!inside)
            continue;
        std::smatch m;
        if (previous == ".TP" && std::regex_match(line, m, status))
            stated.insert("status " + m[1].str());
        for (std::sregex_iterator it(line.begin(), line.end(), signal), end; it != end; ++it)
            stated.insert(it->str());
        previous = line;
    }

    auto ending = [](const result &r) {
        static std::map<int, std::string> const names{
            {SIGABRT, "SIGABRT"}, {SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSEGV, "SIGSEGV"}};
        if (r.sig == 0)
            return "status " + std::to_string(r.code);
        auto const name = names.find(r.sig);
        return name == names.end() ? "signal " + std::to_string(r.sig) : name->second;
    };
    std::set<std::string> seen;
    seen.insert(ending(run({HEAPCELL})));
    setup full;
    full.output = stdout_is::file;
    full.path = "/dev/full";
    seen.insert(ending(run(full)));
    setup broken;
    broken.output = stdout_is::broken;
    seen.insert(ending(run(broken)));
    setup limited;
    limited.output = stdout_is::file;
    limited.fsize = 60;
    limited.xfsz = true;
    seen.insert(ending(run(limited)));
    seen.insert(ending(run({HEAPCELL_NOMEM})));
    EXPECT_EQ(stated, seen) << "the manual page's EXIT STATUS, and the endings seen";
}

// The lines of main.cpp that the documents quote from the tools: the one
// that allocates the cell, where valgrind and LeakSanitizer find it made,
// and the one that prints ptr, where lldb stops. Each quote names one of the
// two, and the tour and the manual page, which show what the tools say,
// name the first.
TEST(documents, quote_the_line_of_new_float)
{
    std::string const cell = std::to_string(line_of_new_float());
    std::string const print = std::to_string(line_of("<< ptr"));
    static std::regex const quoted(R"(main\.cpp:([0-9]+)|on line ([0-9]+))");
    for (const char *path : {HEAPCELL_README, HEAPCELL_TOUR, HEAPCELL_MANUAL}) {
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
        if (std::string(path) != HEAPCELL_README) {
            EXPECT_GT(seen, 0) << "quotes not the line of new float, " << cell;
        }
    }
}

// What the tour and the experiments explain of the tools' output, in list
// items such as "- `32 bytes on`: each `float` takes ...", quotes what a
// session, a command or a change of the item's own section shows, in the
// documents as the source tree has them and as installed.
TEST(documents, explanations_quote_what_their_sessions_show)
{
    for (std::string const path :
         {HEAPCELL_TOUR, HEAPCELL_EXPERIMENTS, HEAPCELL_INSTALLED_DOCS "/TOUR.md",
          HEAPCELL_INSTALLED_DOCS "/EXPERIMENTS.md"}) {
        std::map<std::string, std::vector<std::string>> shown;
        for (const auto &b : markdown_blocks(path)) {
            std::vector<std::string> &lines = shown[b.heading];
            if (typed(b)) {
                lines.insert(lines.end(), b.lines.begin(), b.lines.end());
            } else if (b.info == "diff") {
                for (const auto &line : b.lines)
                    lines.push_back(line.empty() ? line : line.substr(1));
            } else {
                for (const auto &s : sessions(b)) {
                    // The command on one line, as it is typed.
                    static std::regex const more("\\\\\n");
                    lines.push_back(std::regex_replace(s.command, more, " "));
                    lines.insert(lines.end(), s.output.begin(), s.output.end());
                }
            }
        }
        std::vector<quotation> const quoted = quotations(path);
        EXPECT_FALSE(quoted.empty()) << path << ": no explanation quotes anything";
        for (const auto &q : quoted)
            if (!quoted_in(q.text, shown[q.heading]))
                ADD_FAILURE() << path << ":" << q.line << " (" << q.heading << "): quotes '"
                              << q.text
                              << "', which no session, command or change of its section shows";
    }
}

// The README's block of C++ is main.cpp's own lines, one after another, and
// holds those that allocate, store and print.
TEST(documents, readme_quotes_main_cpp_as_it_is)
{
    std::vector<std::string> quote;
    bool inside = false;
    for (const auto &line : lines_of(slurp(HEAPCELL_README))) {
        if (line.rfind("```", 0) == 0) {
            if (inside)
                break;
            inside = line == "```cpp";
        } else if (inside) {
            quote.push_back(line);
        }
    }
    ASSERT_FALSE(quote.empty()) << "no ```cpp block in the README";
    std::vector<std::string> const source = lines_of(slurp(HEAPCELL_MAIN_CPP));
    auto const at = std::search(source.begin(), source.end(), quote.begin(), quote.end());
    EXPECT_TRUE(at != source.end()) << "the README's quote is not a run of main.cpp's lines";
    for (const char *part : {"new float", "= 1.9F", "<< ptr", "<< *ptr"})
        EXPECT_TRUE(std::any_of(
            quote.begin(), quote.end(),
            [&](const std::string &line) { return line.find(part) != std::string::npos; }))
            << "the quote lacks '" << part << "'";
}

// The lines of a picture among gdb's: from its heading to the line before
// the report's, or to the end.
std::vector<std::string> picture_lines(const std::vector<std::string> &lines)
{
    auto from = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.rfind("  address ", 0) == 0; });
    auto to = std::find_if(from, lines.end(), [](const std::string &l) {
        return l.rfind("The HEAP ADDRESS", 0) == 0 || l.rfind("[Inferior", 0) == 0;
    });
    return {from, to};
}

// The tour's session that draws the picture.
session picture_session()
{
    for (const auto &b : markdown_blocks(HEAPCELL_TOUR))
        for (const auto &s : sessions(b))
            if (s.command.find("-ex 'picture ") != std::string::npos)
                return s;
    throw std::runtime_error(std::string(HEAPCELL_TOUR) + ": no session draws the picture");
}

// The README's picture of heapcell's memory is what the tour's session
// draws; that session is run and compared on every suite with the others.
TEST(documents, picture_in_the_readme_is_the_tours)
{
    std::vector<std::string> const readme = lines_of(slurp(HEAPCELL_README));
    auto said = std::find_if(readme.begin(), readme.end(), [](const std::string &line) {
        return line.find("from low addresses to high") != std::string::npos;
    });
    ASSERT_TRUE(said != readme.end()) << "no picture in the README";
    auto open = std::find(said, readme.end(), "```");
    ASSERT_TRUE(open != readme.end());
    auto close = std::find(open + 1, readme.end(), "```");
    std::vector<std::string> const drawn(open + 1, close);
    std::vector<std::string> const toured = picture_lines(picture_session().output);
    EXPECT_EQ(drawn, toured)
        << "the README's picture is not what the tour's picture session draws:\n"
        << indented(drawn) << "where the tour's draws\n"
        << indented(toured);
}

// Which of the README's regions a mapping is part of, by its name.
std::string region_of(const mapping &m)
{
    std::string const program = "/heapcell";
    if (m.name == "[heap]" || m.name == "[stack]")
        return m.name;
    if (m.name.size() > program.size() &&
        m.name.compare(m.name.size() - program.size(), program.size(), program) == 0)
        return "program";
    if (std::regex_search(m.name, std::regex(R"(\.so(\.|$))")))
        return "libraries";
    return m.name;
}

// The picture that the tour's session draws, against what gdb itself lists
// and prints at the same stop: each box the mappings its label names, from
// the start of the first to the end of the last, and every mapping in a box;
// the cell marked at the address that ptr holds, in the heap's box; one
// arrow to it, from where ptr is, which holds that address.
TEST(documents, picture_of_the_memory_matches_gdbs_own_lines)
{
    if (auto why = unpictured())
        HEAPCELL_SKIP(skip::build, *why);
    SKIP_UNLESS_SEEN("gdb");
    SKIP_UNLESS_DEBUGGABLE("gdb cannot find ptr");
    std::string c = picture_session().command;
    std::size_t const at = c.find("-ex 'picture ");
    c.insert(at, "-ex 'print main::ptr' -ex 'info proc mappings' ");
    static std::regex const program(R"((^|[ |;])(build/[a-z]+/)?heapcell(?=$|[ |;>]))");
    c = with_picture(std::regex_replace(c, program, "$1" + shell_quote(HEAPCELL)));
    setup s;
    s.argv = {"sh", "-c", "cd " + shell_quote(HEAPCELL_SOURCE_DIR) + " && " + c};
    s.limit = 120;
    result const r = run(s);
    SCOPED_TRACE(describe(r));
    ASSERT_EQ(r.code, 0);
    std::vector<std::string> const lines = lines_of(r.out);
    std::vector<mapping> const maps = mappings(lines);
    ASSERT_FALSE(maps.empty()) << "gdb listed no mappings";
    std::optional<std::uintptr_t> held;
    static std::regex const holds(R"(\$1 = \(float \*\) 0x([0-9a-f]+))");
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, holds))
            held = number(m[1]);
    }
    ASSERT_TRUE(held) << "gdb printed no $1, the address that ptr holds";
    picture p;
    try {
        p = picture_of(picture_lines(lines));
    } catch (const std::invalid_argument &e) {
        FAIL() << e.what();
    }

    std::vector<int> boxed(maps.size(), 0);
    for (const auto &b : p.boxes) {
        std::vector<mapping> in;
        for (std::size_t i = 0; i < maps.size(); ++i)
            if (b.start <= maps[i].start && maps[i].end <= b.end) {
                in.push_back(maps[i]);
                ++boxed[i];
            }
        ASSERT_FALSE(in.empty()) << "a box with no mapping: " << b.label;
        EXPECT_EQ(in.front().start, b.start) << b.label << ": no mapping starts where it does";
        EXPECT_EQ(in.back().end, b.end) << b.label << ": no mapping ends where it does";
        std::set<std::string> kinds;
        for (const auto &m : in)
            kinds.insert(region_of(m));
        if (b.label.find(": its code and data") != std::string::npos)
            EXPECT_EQ(kinds, std::set<std::string>{"program"}) << b.label;
        else if (b.label == "anonymous memory")
            EXPECT_EQ(kinds, std::set<std::string>{""}) << b.label;
        else if (b.label.find("the loader") != std::string::npos)
            EXPECT_TRUE(region_of(in.front()) == "libraries" && region_of(in.back()) == "libraries")
                << b.label << ": does not begin and end with a library";
        else
            EXPECT_EQ(kinds, std::set<std::string>{b.label}) << "a box labelled otherwise than "
                                                                "the mappings in it";
    }
    for (std::size_t i = 0; i < maps.size(); ++i)
        EXPECT_EQ(boxed[i], 1) << "0x" << std::hex << maps[i].start << " " << maps[i].name
                               << " is in " << boxed[i] << " boxes";

    auto cell = std::find_if(p.marks.begin(), p.marks.end(), [](const picture::mark &m) {
        return m.text.rfind("*main::ptr: float, ", 0) == 0;
    });
    ASSERT_TRUE(cell != p.marks.end()) << "no mark for *main::ptr";
    EXPECT_EQ(cell->at, *held) << "the cell is drawn elsewhere than ptr holds";
    EXPECT_EQ(p.boxes[cell->box].label, "[heap]") << "the cell is drawn outside the heap's box";
    std::size_t const k = static_cast<std::size_t>(cell - p.marks.begin());
    std::vector<picture::arrow> to;
    for (const auto &a : p.arrows)
        if (a.to == k)
            to.push_back(a);
    ASSERT_EQ(to.size(), 1U) << "not one arrow to the cell";
    std::ostringstream hex;
    hex << "0x" << std::hex << *held;
    // From a register that a called function saved ("saved rbx: main::ptr =
    // 0x..."), or from ptr itself in memory ("main::ptr: float *, 0x..."),
    // where the compiler keeps it there: on the stack either way.
    std::string const value = "main::ptr = " + hex.str();
    if (to[0].mark) {
        auto const &from = p.marks[*to[0].mark];
        EXPECT_EQ(holding(maps, from.at), "[stack]") << "ptr is not on the stack: " << from.text;
        EXPECT_TRUE(
            (from.text.rfind("saved ", 0) == 0 && from.text.find(value) != std::string::npos) ||
            from.text == "main::ptr: float *, " + hex.str())
            << from.text;
        // What is there, as gdb reads it as an address at the same stop of
        // another run, which has the same addresses: with randomisation
        // off, the same environment and the same arguments.
        std::ostringstream word;
        word << "-ex 'x/a 0x" << std::hex << from.at << "' ";
        std::string again = c;
        again.replace(again.find("-ex 'print main::ptr' "),
                      std::string("-ex 'print main::ptr' ").size(), word.str());
        s.argv.back() = "cd " + shell_quote(HEAPCELL_SOURCE_DIR) + " && " + again;
        result const x = run(s);
        std::ostringstream read;
        read << "0x" << std::hex << from.at << ":\t" << hex.str();
        EXPECT_TRUE(has(lines_of(x.out), read.str()))
            << "the stack does not hold ptr where the picture says: " << describe(x);
    } else {
        EXPECT_NE(p.notes[*to[0].note].find(value), std::string::npos) << p.notes[*to[0].note];
    }
}

// A command as it runs on the heapcell under test: gdb given the source
// tree's picture.py, where gdb would not load the installed one by itself,
// in place of the installed file a command names, or before its options
// where it names none; and no other command changed. For the installed
// heapcell, every command as written.
TEST(documents, with_picture_loads_the_command_where_gdb_would_not)
{
    std::string const ours = shell_quote(HEAPCELL_PICTURE);
    std::string const installed = HEAPCELL_GDB_SCRIPT;
    struct row {
        std::string command;
        std::string run; // as it runs, where the heapcell under test is not the installed one
    };
    std::vector<row> const table{
        {"gdb -q -batch -ex run h", "gdb -x " + ours + " -q -batch -ex run h"},
        {"cd d && gdb -q h", "cd d && gdb -x " + ours + " -q h"},
        {"gdb -q -x " + installed + " -ex run ./heapcell",
         "gdb -q -x " + ours + " -ex run ./heapcell"},
        {"gdb -q -batch -x gdb/picture.py -ex run h", "gdb -q -batch -x gdb/picture.py -ex run h"},
        {"lldb -b -o run h", "lldb -b -o run h"},
        {"valgrind h", "valgrind h"},
        {"gdbserver :1 h", "gdbserver :1 h"},
        {"xgdb -q h", "xgdb -q h"},
    };
    for (const auto &t : table) {
#ifdef HEAPCELL_TESTS_INSTALLED
        EXPECT_EQ(with_picture(t.command), t.command);
#else
        EXPECT_EQ(with_picture(t.command), t.run);
#endif
    }
}

// What picture says when it cannot draw: on stderr, with gdb's own words
// for an expression that gdb cannot evaluate, and nothing drawn; and gdb,
// whose last command failed, exits with status 1.
TEST(documents, picture_says_why_it_cannot_draw)
{
    SKIP_UNLESS_SEEN("gdb");
    SKIP_UNLESS_DEBUGGABLE("gdb cannot find main");
    struct row {
        char const *name;
        std::vector<std::string> before; // gdb's commands before picture
        std::string expr;
        std::string said; // "" for what gdb's own print says, after "picture: EXPR: "
    };
    std::vector<std::string> const stopped{"catch syscall write", "run"};
    std::vector<row> const table{
        {"no process",
         {},
         "main::ptr",
         "picture: no process: start the program first, with run or start"},
        {"no such variable", stopped, "main::nosuch", ""},
        {"not an expression", stopped, "main::ptr +", ""},
        {"in no mapping", stopped, "(float *) 8",
         "picture: (float *) 8: 0x8 lies in no mapping of the process"},
        {"a null pointer", stopped, "(float *) 0",
         "picture: (float *) 0: 0x0 lies in no mapping of the process: it is a null pointer, "
         "which points at nothing"},
        {"the second of two", stopped, "main::ptr' '(float *) 8",
         "picture: (float *) 8: 0x8 lies in no mapping of the process"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        setup s;
        s.argv = {"gdb", "-q", "-batch", "-nx", "-x", HEAPCELL_PICTURE};
        for (const auto &c : t.before)
            s.argv.insert(s.argv.end(), {"-ex", c});
        std::string said = t.said;
        if (said.empty()) {
            // gdb's own words, from print, in the same stop.
            s.argv.insert(s.argv.end(), {"-ex", "print " + t.expr});
            said = "picture: " + t.expr + ": ";
        }
        s.argv.insert(s.argv.end(), {"-ex", "picture '" + t.expr + "'", HEAPCELL});
        s.limit = 60;
        result const r = run(s);
        SCOPED_TRACE(describe(r));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out.find("what is there"), std::string::npos) << "it drew";
        std::vector<std::string> const err = lines_of(r.err);
        if (t.said.empty()) {
            ASSERT_GE(err.size(), 2U);
            EXPECT_EQ(err.back(), said + err[err.size() - 2]);
        } else {
            ASSERT_FALSE(err.empty());
            EXPECT_EQ(err.back(), said);
        }
    }
}

// The first gdb session of the tour, run here: the regions in the README's
// order from low addresses to high, the cell inside the heap, and ptr where
// the README says: in the register the tour's gdb names, in an optimised
// build on x86-64, and on the stack in an unoptimised one.
TEST(documents, memory_of_a_run_is_as_the_readme_says)
{
    std::vector<std::string> const expected{"program", "[heap]", "libraries", "[stack]"};
    std::optional<std::string> reg;
    for (const auto &b : markdown_blocks(HEAPCELL_TOUR))
        for (const auto &s : sessions(b))
            if (s.command.rfind("gdb ", 0) == 0 && !reg)
                reg = viewed(s.output).reg;
    ASSERT_TRUE(reg) << "the tour's gdb session names no register for ptr";
    if (auto why = unpictured())
        HEAPCELL_SKIP(skip::build, *why);
    SKIP_UNLESS_SEEN("gdb");
    SKIP_UNLESS_DEBUGGABLE("gdb cannot find ptr");
    gdb_view const v = gdb_session(tour);
    SCOPED_TRACE(describe(v.r));
    ASSERT_TRUE(v.addr) << "the report's first line is not on stdout";
    // Each region of the run, as the lowest and highest address of the
    // mappings that make it up.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans(expected.size(), {UINTPTR_MAX, 0});
    for (const auto &m : v.maps) {
        auto const i = std::find(expected.begin(), expected.end(), region_of(m));
        if (i == expected.end())
            continue;
        auto &span = spans[static_cast<std::size_t>(i - expected.begin())];
        span = {std::min(span.first, m.start), std::max(span.second, m.end)};
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_LT(spans[i].first, spans[i].second) << "no " << expected[i] << " in this run";
        if (i > 0) {
            EXPECT_LE(spans[i - 1].second, spans[i].first)
                << expected[i - 1] << " does not lie below " << expected[i] << " in this run";
        }
    }
    EXPECT_EQ(holding(v.maps, number(*v.addr)), "[heap]") << "the cell is not in the heap";
#if defined(HEAPCELL_OPTIMISED)
    ASSERT_TRUE(v.reg) << "in this optimised build, gdb does not say that ptr is in a register";
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    EXPECT_EQ(*v.reg, *reg) << "ptr is not in the register that the tour's gdb names";
#endif
#elif defined(HEAPCELL_UNOPTIMISED)
    ASSERT_TRUE(v.home) << "in this unoptimised build, gdb gives no address of ptr";
    EXPECT_EQ(holding(v.maps, *v.home), "[stack]") << "ptr is not on the stack";
#endif
}

// The README's first command builds the very heapcell that its test command
// tests, and that the README and the tour run: the two workflows configure
// the same build tree, the one that holds the program they name.
TEST(documents, readme_first_command_builds_what_its_test_command_tests)
{
    std::string const readme = slurp(HEAPCELL_README);
    std::string const presets = slurp(HEAPCELL_PRESETS);
    static std::regex const workflow(R"(cmake --workflow --preset ([a-z]+))");
    std::vector<std::string> named;
    for (std::sregex_iterator it(readme.begin(), readme.end(), workflow), end; it != end; ++it)
        named.push_back((*it)[1]);
    ASSERT_EQ(named.size(), 2U) << "not the README's first command and its test command";
    auto configured = [&](const std::string &name) {
        std::regex const steps(
            "\"name\": \"" + name +
            R"re(",\s*"steps": \[\s*\{"type": "configure", "name": "([a-z]+)"\})re");
        std::smatch m;
        return std::regex_search(presets, m, steps) ? m[1].str() : std::string();
    };
    std::string const first = configured(named.front());
    EXPECT_FALSE(first.empty()) << "no workflow " << named.front();
    EXPECT_EQ(first, configured(named.back()))
        << "the README's first command and its test command configure different builds";
    EXPECT_NE(readme.find("`build/" + first + "/heapcell`"), std::string::npos)
        << "the README does not run the heapcell of build/" << first;
    EXPECT_NE(slurp(HEAPCELL_TOUR).find(" build/" + first + "/heapcell\n"), std::string::npos)
        << "the tour does not run the heapcell of build/" << first;
}

// The manual page as built is dated and versioned as the newest entry of the
// changelog, whose trailer gives the date as "Mon, 21 Dec 2026 15:10:00
// +0000", which date(1) reads; and the README names this version's tarball
// and the directory it makes.
TEST(documents, manual_page_and_readme_name_the_changelog_s_newest_version_and_date)
{
    std::vector<std::string> const log = lines_of(slurp(HEAPCELL_CHANGELOG));
    ASSERT_FALSE(log.empty());
    std::smatch v;
    ASSERT_TRUE(std::regex_search(log[0], v, std::regex(R"(^heapcell \(([0-9.]+)\) )"))) << log[0];
    auto trailer = std::find_if(log.begin(), log.end(),
                                [](const std::string &line) { return line.rfind(" -- ", 0) == 0; });
    ASSERT_TRUE(trailer != log.end()) << "no trailer in the changelog";
    std::string const when = trailer->substr(trailer->find(">  ") + 3);
    result const date = run({"date", "-u", "-d", when, "+%Y-%m-%d"});
    ASSERT_EQ(date.code, 0) << "date cannot read the trailer's date: " << describe(date);
    std::string const th = lines_of(slurp(HEAPCELL_MANUAL_BUILT)).at(1);
    EXPECT_EQ(th, ".TH HEAPCELL 1 " + date.out.substr(0, date.out.size() - 1) + " \"heapcell " +
                      v[1].str() + "\" \"User Commands\"");
    std::string const readme = slurp(HEAPCELL_README);
    // The tarball, and the directory that it unpacks into.
    static std::regex const tarball(R"(heapcell-([0-9][0-9.]*[0-9])(\.tar\.gz)?)");
    std::set<std::string> named;
    for (std::sregex_iterator it(readme.begin(), readme.end(), tarball), end; it != end; ++it)
        named.insert(it->str());
    EXPECT_EQ(named, (std::set<std::string>{"heapcell-" + v[1].str(),
                                            "heapcell-" + v[1].str() + ".tar.gz"}))
        << "the README names another tarball, or not the directory it unpacks into";
}

// The learner's documents as installed speak of what is installed: the
// installed heapcell, or for the experiments the installed main.cpp; no
// build tree, no file that is not installed beside them, nothing of the
// marks that set the source tree's parts apart.
TEST(documents, installed_ones_speak_of_the_installed_heapcell)
{
    // A link's target, but a link to the web: "[text](TOUR.md#...)", its
    // text on one line or more.
    static std::regex const link(R"(\[[^\]]+\]\((?![a-z]+://)([^)#\s]*))");
    // What each names, where it runs something; the list of words runs
    // nothing.
    std::map<std::string, std::string> const runs{{"README.md", HEAPCELL_DOCS_PROGRAM},
                                                  {"TOUR.md", HEAPCELL_DOCS_PROGRAM},
                                                  {"EXPERIMENTS.md", HEAPCELL_EXAMPLES "/main.cpp"},
                                                  {"WORDS.md", ""}};
    std::vector<std::string> const installed = learner_documents();
    std::set<std::string> const all(installed.begin(), installed.end());
    for (const auto &name : installed) {
        std::string const path = std::string(HEAPCELL_INSTALLED_DOCS) + "/" + name;
        SCOPED_TRACE(path);
        std::string const text = slurp(path);
        ASSERT_FALSE(text.empty()) << "not made";
        ASSERT_EQ(runs.count(name), 1U) << "a document this test does not know";
        std::string const &names = runs.at(name);
        EXPECT_TRUE(names.empty() || text.find(names) != std::string::npos) << "names no " << names;
        // The source tree's doc/, not the installed documents' directory.
        static std::regex const gone(R"(build/|<!--|-->|HACKING|LICENSE|(^|[^/])doc/|cmake )");
        std::smatch m;
        EXPECT_FALSE(std::regex_search(text, m, gone)) << "speaks of '" << m.str() << "'";
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            std::string const to = (*it)[1];
            EXPECT_TRUE(to.empty() || all.count(to) == 1)
                << "links to " << to << ", which is not installed";
        }
    }
}

} // namespace
