// The report: its exact bytes, one write for each line and then a close,
// the address of memory the run obtained, and what must not change it:
// arguments, standard input, the environment, a closed stderr and the
// locale.

#include "expect.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;

TEST(report, exact_bytes_on_stdout_nothing_on_stderr)
{
    expect_report(run({HEAPCELL}));
}

TEST(report, to_a_file_holds_exactly_the_two_lines)
{
    setup s;
    s.output = out::file;
    expect_report(run(s));
}

TEST(report, value_line_is_the_same_in_every_run)
{
    result const a = run({HEAPCELL});
    result const b = run({HEAPCELL});
    expect_report(a);
    expect_report(b);
    EXPECT_EQ(a.out.substr(a.out.find('\n')), b.out.substr(b.out.find('\n')));
}

TEST(report, each_line_in_its_own_write_line_1_first_then_stdout_closed_once)
{
    trace const t = traced();
    ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace: "
                                  << describe(t.r);
    expect_report(t.r);
    std::size_t const nl = t.r.out.find('\n') + 1;
    std::vector<std::string> const seen{t.r.out.substr(0, nl), t.r.out.substr(nl), "close = 0"};
    EXPECT_EQ(uses(t, 1), seen);
}

TEST(report, address_is_that_of_memory_obtained_at_run_time)
{
    trace const t = traced();
    ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace: "
                                  << describe(t.r);
    std::optional<std::string> const addr = address(t.r.out);
    ASSERT_TRUE(addr) << describe(t.r);
    auto number = [](const std::string &text, int base) {
        return static_cast<std::uintptr_t>(std::stoull(text, nullptr, base));
    };
    std::uintptr_t const cell = number(*addr, 16);

    // The program break's range, and every mapping the run made.
    static std::regex const brk("^brk\\((NULL|0x[0-9a-f]+)\\) += (0x[0-9a-f]+)$");
    static std::regex const mmap("^mmap2?\\((NULL|0x[0-9a-f]+), ([0-9]+), .* = (0x[0-9a-f]+)$");
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    for (const auto &line : t.lines) {
        std::smatch m;
        if (std::regex_match(line, m, brk)) {
            std::uintptr_t const b = number(m[2], 16);
            if (start == 0)
                start = b;
            end = std::max(end, b);
        } else if (std::regex_match(line, m, mmap)) {
            std::uintptr_t const a = number(m[3], 16);
            regions.emplace_back(a, a + number(m[2], 10));
        }
    }
    regions.emplace_back(start, end);
    bool inside = false;
    for (auto [lo, hi] : regions)
        inside = inside || (lo <= cell && cell + sizeof(float) <= hi);
    EXPECT_TRUE(inside) << *addr << " is not in the heap nor in any mapping the run made";
}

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
    auto with_stdin = [&](std::string name, in input, std::string seen) {
        quiet q{std::move(name), {}, stdin_probe, std::move(seen)};
        q.s.input = input;
        v.push_back(q);
    };
    with_stdin("stdin_closed", in::closed, "closed\n");
    with_stdin("stdin_empty", in::empty, "0 bytes\n");
    with_stdin("stdin_endless", in::endless, "4 bytes\n");
    with_stdin("stdin_a_terminal", in::tty, "terminal\n");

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

// The decimal point that this program's C library, the same as heapcell's,
// takes from the locale an environment names.
std::string decimal_point(std::vector<std::string> env)
{
    int p[2];
    must(pipe2(p, O_CLOEXEC), "pipe");
    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        clearenv();
        for (auto &e : env)
            putenv(e.data());
        std::setlocale(LC_ALL, "");
        const char *point = std::localeconv()->decimal_point;
        _exit(write(p[1], point, std::strlen(point)) < 0 ? 1 : 0);
    }
    close(p[1]);
    std::string point;
    char buf[16];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        point.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return point;
}

// A locale whose decimal separator is a comma, built for these tests alone,
// in the byte order of the machine they run on. localedef may take many
// seconds on a loaded machine.
class comma_locale : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = tempdir();
        setup s;
        const char *order =
            __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";
        s.argv = {"localedef", order, "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"};
        s.limit = 100;
        built = run(s);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    static std::string dir;
    static result built;
};

std::string comma_locale::dir;
result comma_locale::built;

TEST_F(comma_locale, does_not_change_the_value_line)
{
    for (const char *var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        SCOPED_TRACE(var);
        std::vector<std::string> const env{"LOCPATH=" + dir, std::string(var) + "=de_DE.UTF-8"};
        ASSERT_EQ(decimal_point(env), ",")
            << "no comma-decimal locale: localedef (from the locales package) said: "
            << describe(built);
        expect_report(run({HEAPCELL}, env));
    }
}

} // namespace
