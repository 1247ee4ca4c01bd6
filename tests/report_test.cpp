// The report: its exact bytes, one write for each line and then a close,
// the address of memory the run obtained, the value read back through it,
// and what must not change it:
// arguments, standard input, the environment, a closed stderr and the
// locale.

#include "expect.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>

namespace {

namespace fs = std::filesystem;

// Line 1 differs from run to run only in its address; line 2 is the same
// bytes in every run.
TEST(report, exact_bytes_on_stdout_nothing_on_stderr_in_every_run)
{
    for (int i = 0; i < 2; ++i)
        expect_report(run({HEAPCELL}));
}

TEST(report, to_a_file_holds_exactly_the_two_lines)
{
    setup s;
    s.output = stdout_is::file;
    expect_report(run(s));
}

TEST(report, each_line_in_its_own_write_line_1_first_then_stdout_closed_once)
{
    trace const t = traced();
    ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace: "
                                  << describe(t.r);
    expect_report(t.r);
    std::size_t const nl = t.r.out.find('\n') + 1;
    std::string const one = t.r.out.substr(0, nl);
    std::string const two = t.r.out.substr(nl);
    std::vector<std::string> const seen{one + " = " + std::to_string(one.size()),
                                        two + " = " + std::to_string(two.size()), "close = 0"};
    EXPECT_EQ(uses(t, 1), seen);
}

TEST(report, address_is_that_of_memory_obtained_at_run_time)
{
    trace const t = traced();
    ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace: "
                                  << describe(t.r);
    std::optional<std::string> const addr = address(t.r.out);
    ASSERT_TRUE(addr) << describe(t.r);
    std::uintptr_t const cell = number(*addr);

    // The program break's range, and every mapping the run made.
    static std::regex const brk("^brk\\((NULL|0x[0-9a-f]+)\\) += (0x[0-9a-f]+)$");
    static std::regex const mmap("^mmap2?\\((NULL|0x[0-9a-f]+), ([0-9]+), .* = (0x[0-9a-f]+)$");
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    for (const auto &line : t.lines) {
        std::smatch m;
        if (std::regex_match(line, m, brk)) {
            std::uintptr_t const b = number(m[2]);
            if (start == 0)
                start = b;
            end = std::max(end, b);
        } else if (std::regex_match(line, m, mmap)) {
            std::uintptr_t const a = number(m[3]);
            regions.emplace_back(a, a + std::stoull(m[2]));
        }
    }
    regions.emplace_back(start, end);
    bool inside = false;
    for (auto [lo, hi] : regions)
        inside = inside || (lo <= cell && cell + sizeof(float) <= hi);
    EXPECT_TRUE(inside) << *addr << " is not in the heap nor in any mapping the run made";
}

// The run is stopped from outside, and the 4 bytes at the address it printed
// are read or written there; nothing here depends on debug information. As
// it exits they hold 1.9 as a float.
TEST(report, printed_address_holds_1_9_as_the_run_exits)
{
    if (auto why = emulated())
        HEAPCELL_SKIP(skip::emulator, *why);
    std::optional<std::string> addr;
    std::optional<std::uint32_t> word;
    watch w;
    w.exiting = [&](pid_t pid, const std::string &out) {
        addr = address(out);
        if (addr)
            word = peek(pid, number(*addr));
    };
    result const r = watched(w);
    expect_report(r);
    ASSERT_TRUE(addr);
    ASSERT_TRUE(word) << "the 4 bytes at " << *addr << " could not be read";
    EXPECT_EQ(*word, 0x3ff33333U) << "the word at " << *addr << " is 0x" << std::hex << *word
                                  << ", not 1.9F (0x3ff33333)";
}

// Another float put in the cell once line 1 is written is the one that line
// 2 shows, in the stream's default notation: line 2 is read through the
// address that line 1 printed.
struct cell {
    std::string name;
    std::uint32_t word; // a float's bits
    std::string shown;
};

void PrintTo(const cell &c, std::ostream *os)
{
    *os << c.name;
}

class poked : public testing::TestWithParam<cell> {};

TEST_P(poked, after_line_1_line_2_shows_the_new_value)
{
    if (auto why = emulated())
        HEAPCELL_SKIP(skip::emulator, *why);
    const cell &c = GetParam();
    int writes = 0;
    std::optional<std::string> addr;
    bool took = false;
    watch w;
    w.written = [&](pid_t pid, const std::string &out) {
        if (++writes != 1 || out.empty() || out.find('\n') != out.size() - 1)
            return;
        addr = address_on(out.substr(0, out.size() - 1));
        if (addr)
            took = poke(pid, number(*addr), c.word);
    };
    result const r = watched(w);
    SCOPED_TRACE(describe(r));
    ASSERT_TRUE(addr) << "the first write to stdout was not line 1 alone";
    ASSERT_TRUE(took) << "the 4 bytes at " << *addr << " could not be written";
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              line1_label + *addr + "\nThe VALUE stored at that address is " + c.shown + "\n");
}

INSTANTIATE_TEST_SUITE_P(cell, poked,
                         testing::Values(cell{"larger", 0x40200000, "2.5"},
                                         cell{"negative", 0xbfc00000, "-1.5"},
                                         cell{"small_in_exponent_form", 0x3727c5ac, "1e-05"},
                                         cell{"rounded_to_6_digits", 0x4996b438, "1.23457e+06"}),
                         [](const testing::TestParamInfo<cell> &i) { return i.param.name; });

// Runs on which nothing the program is given may change the report. A probe,
// where given, is run with the same setup first to show that the setup is
// real: its stdout must be as expected.
struct quiet {
    std::string name;
    setup s;
    std::vector<std::string> probe;
    std::string seen;
};

void PrintTo(const quiet &q, std::ostream *os)
{
    *os << q.name;
}

std::vector<quiet> quiet_runs()
{
    std::vector<quiet> v;
    auto with_args = [&](std::string name, std::vector<std::string> args) {
        quiet q{std::move(name), {}, {}, {}};
        q.s.argv.insert(q.s.argv.end(), args.begin(), args.end());
        v.push_back(q);
    };
    with_args("help", {"--help"});
    with_args("version", {"--version"});
    with_args("options", {"-x", "-", "--", "-y"});
    with_args("empty", {""});
    with_args("blanks_and_line_feeds", {"a b\tc\nd"});
    with_args("format_directives", {"%s%n%x%p"});
    with_args("invalid_utf8", {"\xff\xfe\x80"});
    with_args("huge", {std::string(100000, 'x'), std::string(100000, 'y')});

    std::vector<std::string> const stdin_probe{
        "sh", "-c",
        "if [ -t 0 ]; then echo terminal; elif true 9<&0; then echo \"$(head -c 4 | wc -c) "
        "bytes\"; else echo closed; fi"};
    auto with_stdin = [&](std::string name, stdin_is input, std::string seen) {
        quiet q{std::move(name), {}, stdin_probe, std::move(seen)};
        q.s.input = input;
        v.push_back(q);
    };
    with_stdin("stdin_closed", stdin_is::closed, "closed\n");
    with_stdin("stdin_empty", stdin_is::empty, "0 bytes\n");
    with_stdin("stdin_endless", stdin_is::endless, "4 bytes\n");
    with_stdin("stdin_a_terminal", stdin_is::tty, "terminal\n");

    std::string left;
    for (auto &e : runtime_env())
        left += e + '\n';
    quiet empty{"environment_empty", {}, {"env"}, left};
    empty.s.env = std::vector<std::string>{};
    v.push_back(empty);
    quiet junk{"environment_junk", {}, {}, {}};
    junk.s.env = std::vector<std::string>{"LC_ALL=xx_YY.nonsense", "POSIXLY_CORRECT=1",
                                          "MALLOC_PERTURB_=165", "TZ=:nowhere"};
    v.push_back(junk);
    // The C library's tunables may move the cell, never change the report.
    quiet tunables{"environment_malloc_tunables", {}, {}, {}};
    tunables.s.env = std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0",
                                              "MALLOC_TOP_PAD_=1"};
    v.push_back(tunables);

    std::vector<std::string> const stderr_probe{
        "sh", "-c", "if true 9>&2; then echo open; else echo closed; fi"};
    quiet noerr{"stderr_closed", {}, stderr_probe, "closed\n"};
    noerr.s.errclosed = true;
    v.push_back(noerr);
    return v;
}

class ignores : public testing::TestWithParam<quiet> {};

TEST_P(ignores, report_unchanged)
{
    const quiet &q = GetParam();
    if (!q.probe.empty()) {
        setup p = q.s;
        p.argv = q.probe;
        result const r = run(p);
        ASSERT_EQ(r.out, q.seen) << "the setup is not what it claims to be: " << describe(r);
    }
    expect_report(run(q.s));
}

INSTANTIATE_TEST_SUITE_P(runs, ignores, testing::ValuesIn(quiet_runs()),
                         [](const testing::TestParamInfo<quiet> &i) { return i.param.name; });

// A locale whose decimal separator is a comma, in heapcell's own runtime.
TEST(comma_locale, does_not_change_the_value_line)
{
    for (const char *var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        SCOPED_TRACE(var);
        std::vector<std::string> const env = german(var);
        std::string const seen = probe_locale(env);
        ASSERT_NE(seen.find("C decimal point: ,\nC++ decimal point: ,\n"), std::string::npos)
            << "no comma-decimal locale (localedef, from the locales package, builds it): " << seen;
        expect_report(run({HEAPCELL}, env));
    }
}

} // namespace
