// Black-box tests of heapcell. Each case starts the built program with its
// standard streams, arguments, environment, limits and signal dispositions
// set up for that case, and checks only what a user would see: the bytes on
// stdout and stderr, and the exit status or the signal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

enum class in { empty, closed, endless, tty };
enum class out { capture, closed, broken, file };

struct setup {
    std::vector<std::string> argv{HEAPCELL};
    std::optional<std::vector<std::string>> env; // unset: this process's own
    in input = in::empty;
    out output = out::capture;
    std::string path; // out::file: where to; empty for a temporary file
    bool errclosed = false;
    bool nopipe = false; // SIGPIPE ignored rather than at its default
    rlim_t fsize = RLIM_INFINITY;
    bool xfsz = false;         // SIGXFSZ at its default rather than ignored
    rlim_t as = RLIM_INFINITY; // address-space limit
    int closeerr = 0;          // when set, close(1) fails with this errno
    int limit = 20;            // seconds until the run is killed
};

struct result {
    std::string out; // stdout, or the temporary file's bytes
    std::string err;
    int code = -1; // exit status, or -1 when ended by a signal
    int sig = 0;
    bool timedout = false;
};

std::string quote(const std::string &s)
{
    std::ostringstream o;
    o << '"';
    for (char ch : s) {
        auto const c = static_cast<unsigned char>(ch);
        if (c == '\n')
            o << "\\n";
        else if (c == '"' || c == '\\')
            o << '\\' << c;
        else if (c < 32 || c > 126)
            o << "\\x" << std::hex << int{c} << std::dec;
        else
            o << c;
    }
    return o.str() + '"';
}

std::string describe(const result &r)
{
    std::ostringstream o;
    if (r.timedout)
        o << "timed out; ";
    if (r.sig != 0)
        o << "killed by signal " << r.sig << " (" << strsignal(r.sig) << ")";
    else
        o << "exit status " << r.code;
    o << "\n  stdout: " << quote(r.out) << "\n  stderr: " << quote(r.err);
    return o.str();
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int must(int fd, const std::string &what)
{
    if (fd < 0)
        fail(what);
    return fd;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A name for mkdtemp or mkostemp to fill in.
std::string temp_template()
{
    return (fs::temp_directory_path() / "heapcell.XXXXXX").string();
}

std::string tempdir()
{
    std::string t = temp_template();
    if (mkdtemp(t.data()) == nullptr)
        fail("mkdtemp");
    return t;
}

// What a program needs to start here at all, kept in any environment that a
// test gives it: a sanitizer build's runtime options, and where an emulator
// (qemu-user, for a build for another machine) finds the target's libraries.
std::vector<std::string> runtime_env()
{
    std::vector<std::string> v;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "QEMU_LD_PREFIX"})
        if (const char *value = std::getenv(name))
            v.push_back(std::string(name) + '=' + value);
    return v;
}

std::vector<char *> pointers(std::vector<std::string> &v)
{
    std::vector<char *> p;
    for (auto &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts the program as the setup says, waits for it to end (killing it once
// its time is up), and collects what it wrote.
result run(const setup &s)
{
    // Descriptors 0 to 2 must be taken here, so that nothing opened below
    // lands on them; CI may start us with some of them closed.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            must(open("/dev/null", O_RDWR), "/dev/null");

    int outp[2];
    int errp[2];
    must(pipe2(outp, O_CLOEXEC), "pipe");
    must(pipe2(errp, O_CLOEXEC), "pipe");

    int infd = -1;
    int ptm = -1;
    switch (s.input) {
    case in::empty:
        infd = must(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
        break;
    case in::endless:
        infd = must(open("/dev/zero", O_RDONLY | O_CLOEXEC), "/dev/zero");
        break;
    case in::tty:
        ptm = must(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
        if (grantpt(ptm) != 0 || unlockpt(ptm) != 0)
            fail("pseudo-terminal");
        infd = must(open(ptsname(ptm), O_RDWR | O_NOCTTY | O_CLOEXEC), "pts");
        break;
    case in::closed:
        break;
    }

    int outfd = -1;
    std::string temp;
    switch (s.output) {
    case out::capture:
        outfd = outp[1];
        break;
    case out::broken:
        outfd = outp[1];
        close(outp[0]);
        outp[0] = -1;
        break;
    case out::file:
        if (s.path.empty()) {
            temp = temp_template();
            outfd = must(mkostemp(temp.data(), O_CLOEXEC), "mkostemp");
        } else {
            outfd = must(open(s.path.c_str(), O_WRONLY | O_CLOEXEC), s.path);
        }
        break;
    case out::closed:
        break;
    }

    std::vector<std::string> args = s.argv;
    if (s.closeerr != 0)
        args.insert(args.begin(), {HEAPCELL_CLOSEFAIL, std::to_string(s.closeerr)});
    std::vector<std::string> envs;
    if (s.env) {
        envs = *s.env;
        for (auto &e : runtime_env())
            envs.push_back(e);
    } else {
        for (char **e = environ; *e != nullptr; ++e)
            envs.emplace_back(*e);
    }
    std::vector<char *> argp = pointers(args);
    std::vector<char *> envp = pointers(envs);

    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        int const fds[3] = {infd, outfd, s.errclosed ? -1 : errp[1]};
        for (int fd = 0; fd < 3; ++fd)
            if (fds[fd] < 0)
                close(fd);
            else
                dup2(fds[fd], fd);
        signal(SIGPIPE, s.nopipe ? SIG_IGN : SIG_DFL);
        if (s.fsize != RLIM_INFINITY) {
            signal(SIGXFSZ, s.xfsz ? SIG_DFL : SIG_IGN);
            rlimit const lim{s.fsize, s.fsize};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        rlimit const nocore{0, 0};
        setrlimit(RLIMIT_CORE, &nocore);
        if (s.as != RLIM_INFINITY) {
            rlimit const lim{s.as, s.as};
            setrlimit(RLIMIT_AS, &lim);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }

    for (int fd : {infd, outp[1], errp[1]})
        if (fd >= 0)
            close(fd);
    if (outfd >= 0 && outfd != outp[1])
        close(outfd);

    result r;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.limit);
    std::pair<int, std::string *> streams[2] = {{outp[0], &r.out}, {errp[0], &r.err}};
    for (;;) {
        std::vector<pollfd> pfds;
        for (auto &st : streams)
            if (st.first >= 0)
                pfds.push_back({st.first, POLLIN, 0});
        if (pfds.empty() || std::chrono::steady_clock::now() > deadline)
            break;
        if (poll(pfds.data(), pfds.size(), 100) < 0 && errno != EINTR)
            fail("poll");
        for (auto &st : streams) {
            for (auto &p : pfds) {
                if (p.fd != st.first || p.revents == 0)
                    continue;
                char buf[4096];
                ssize_t const n = read(st.first, buf, sizeof buf);
                if (n > 0) {
                    st.second->append(buf, static_cast<size_t>(n));
                } else {
                    close(st.first);
                    st.first = -1;
                }
            }
        }
    }
    for (auto &st : streams)
        if (st.first >= 0)
            close(st.first);

    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedout = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.sig = WTERMSIG(status);

    if (ptm >= 0)
        close(ptm);
    if (!temp.empty()) {
        r.out = slurp(temp);
        unlink(temp.c_str());
    }
    return r;
}

result run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = {})
{
    setup s;
    s.argv = std::move(argv);
    s.env = std::move(env);
    return run(s);
}

std::string const first = "The HEAP ADDRESS stored in ptr is ";
std::string const second = "The VALUE stored at that address is 1.9\n";

// The address heapcell printed, or nothing when stdout is not exactly the
// two-line report.
std::optional<std::string> address(const std::string &out)
{
    static std::regex const report("The HEAP ADDRESS stored in ptr is (0x[1-9a-f][0-9a-f]{0,15})\n"
                                   "The VALUE stored at that address is 1\\.9\n");
    std::smatch m;
    if (!std::regex_match(out, m, report))
        return std::nullopt;
    return m[1].str();
}

// Whether out is a leading part of some report, byte for byte: what a run
// that stopped partway through could have written.
bool leading_part(const std::string &out)
{
    if (out.size() <= first.size())
        return first.compare(0, out.size(), out) == 0;
    if (out.compare(0, first.size(), first) != 0)
        return false;
    std::size_t const nl = out.find('\n');
    if (nl == std::string::npos) {
        static std::regex const partial("(0(x([1-9a-f][0-9a-f]{0,15})?)?)?");
        return std::regex_match(out.substr(first.size()), partial);
    }
    std::string const rest = out.substr(nl + 1);
    return address(out.substr(0, nl + 1) + second) && rest.size() <= second.size() &&
           second.compare(0, rest.size(), rest) == 0;
}

void expect_report(const result &r)
{
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::optional<std::string> const addr = address(r.out);
    ASSERT_TRUE(addr) << "stdout is not the report";
    std::size_t const nl = r.out.find('\n') + 1;
    EXPECT_EQ(nl, 35 + addr->size());
    EXPECT_EQ(r.out.size() - nl, 40U);
    EXPECT_EQ(r.out.substr(nl), second);
}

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

// strace's record of one run, and that run's result.
struct trace {
    result r;
    std::vector<std::string> lines;
};

trace traced(setup s = {})
{
    std::string const dir = tempdir();
    std::string const file = dir + "/trace";
    s.argv.insert(s.argv.begin(),
                  {"strace", "-o", file, "-qq", "-s", "4096", "-e", "signal=none", "-e",
                   "trace=write,writev,pwrite64,pwritev,pwritev2,close,brk,mmap,mmap2,mremap"});
    trace t;
    t.r = run(s);
    std::istringstream in(slurp(file));
    fs::remove_all(dir);
    for (std::string line; std::getline(in, line);)
        t.lines.push_back(line);
    return t;
}

std::string unescape(const std::string &s)
{
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        char const c = s[++i];
        o += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return o;
}

// What the traced run did with a descriptor: the bytes of each write, and
// each close with its result, in order.
std::vector<std::string> uses(const trace &t, int fd)
{
    std::string const n = std::to_string(fd);
    std::regex const write("^write\\(" + n + ", \"(.*)\", ([0-9]+)\\) += ([0-9]+)$");
    std::regex const other("^(writev|pwrite64|pwritev|pwritev2)\\(" + n + ",.*");
    std::regex const close("^close\\(" + n + "\\) += (.*)$");
    std::vector<std::string> v;
    for (const auto &line : t.lines) {
        std::smatch m;
        if (std::regex_match(line, m, write)) {
            EXPECT_EQ(m[2], m[3]) << "a short write: " << line;
            v.push_back(unescape(m[1]));
        } else if (std::regex_match(line, m, close)) {
            v.push_back("close = " + m[1].str());
        }
        EXPECT_FALSE(std::regex_match(line, other)) << line;
    }
    return v;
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

TEST(write_error, diagnostic_reaches_stderr_in_one_write)
{
    setup s;
    s.output = out::file;
    s.path = "/dev/full";
    trace const t = traced(s);
    ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace: "
                                  << describe(t.r);
    std::string const line = "heapcell: write error: No space left on device\n";
    EXPECT_EQ(t.r.err, line);
    EXPECT_EQ(uses(t, 2), std::vector<std::string>{line});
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

// A report that could not be written, or whose descriptor could not be
// closed, ends in one diagnostic line with the system's reason, and status 1.
// Where a write failed first, that failure is the one reported.
struct failure {
    std::string name;
    setup s;
    std::string reason;
    bool whole = false; // the whole report reached stdout all the same
};

void PrintTo(const failure &f, std::ostream *os)
{
    *os << f.name;
}

std::vector<failure> failures()
{
    std::vector<failure> v;
    auto add = [&](std::string name, out o, std::string reason) {
        failure f{std::move(name), {}, std::move(reason)};
        f.s.output = o;
        v.push_back(f);
        return &v.back();
    };
    add("stdout_closed", out::closed, "Bad file descriptor");
    add("stdout_full", out::file, "No space left on device")->s.path = "/dev/full";
    add("pipe_reader_gone_sigpipe_ignored", out::broken, "Broken pipe")->s.nopipe = true;
    // Line 1 fits under the limit, line 2 does not: the second write fails.
    add("second_line_over_file_size_limit", out::file, "File too large")->s.fsize = 60;
    add("stdout_and_stderr_closed", out::closed, "")->s.errclosed = true;

    // Every write succeeds, but closing stdout reports that data was lost.
    failure *f = add("close_fails_with_io_error", out::capture, "Input/output error");
    f->s.closeerr = EIO;
    f->whole = true;
    f = add("close_fails_over_quota", out::file, "Disk quota exceeded");
    f->s.closeerr = EDQUOT;
    f->whole = true;
    f = add("stdout_full_and_close_fails", out::file, "No space left on device");
    f->s.path = "/dev/full";
    f->s.closeerr = EIO;
    add("stdout_closed_and_close_fails", out::closed, "Bad file descriptor")->s.closeerr = EIO;
    return v;
}

class write_error : public testing::TestWithParam<failure> {};

TEST_P(write_error, is_reported_with_status_1)
{
    const failure &f = GetParam();
    result const r = run(f.s);
    SCOPED_TRACE(describe(r));
    if (f.s.closeerr != 0 && r.code == 125 && r.err.rfind("heapcell_closefail: seccomp: ", 0) == 0)
        GTEST_SKIP() << "close(1) cannot be made to fail here: this system refuses seccomp "
                        "filters, as qemu-user does: "
                     << r.err;
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 1);
    if (!f.s.errclosed) {
        EXPECT_EQ(r.err, "heapcell: write error: " + f.reason + "\n");
    }
    EXPECT_TRUE(leading_part(r.out)) << "stdout is not a leading part of the report";
    if (f.whole) {
        EXPECT_TRUE(address(r.out)) << "stdout is not the whole report";
    }
    if (f.s.fsize != RLIM_INFINITY) {
        EXPECT_EQ(r.out.size(), f.s.fsize);
        EXPECT_GT(r.out.size(), r.out.find('\n')) << "line 1 is not whole";
    }
}

INSTANTIATE_TEST_SUITE_P(runs, write_error, testing::ValuesIn(failures()),
                         [](const testing::TestParamInfo<failure> &i) { return i.param.name; });

// Runs that fail at once and share one stderr pipe: each diagnostic must
// reach the pipe whole, not interleaved with another run's.
TEST(write_error, diagnostics_of_concurrent_runs_stay_whole)
{
    int const runs = 300;
    int gate[2];
    int errp[2];
    must(pipe2(gate, O_CLOEXEC), "pipe");
    must(pipe2(errp, O_CLOEXEC), "pipe");
    int const full = must(open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full");
    int const null = must(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
    std::vector<pid_t> pids;
    for (int i = 0; i < runs; ++i) {
        pid_t const pid = fork();
        if (pid < 0)
            fail("fork");
        if (pid == 0) {
            // Every run waits at the gate until all have been started.
            close(gate[1]);
            dup2(null, 0);
            dup2(full, 1);
            dup2(errp[1], 2);
            char c = 0;
            while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            execl(HEAPCELL, HEAPCELL, static_cast<char *>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (int fd : {gate[0], gate[1], errp[1], full, null})
        close(fd);

    std::string err;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{errp[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline)
            break;
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t const n = read(errp[0], buf, sizeof buf);
        if (n <= 0)
            break;
        err.append(buf, static_cast<size_t>(n));
    }
    close(errp[0]);

    int failed = 0;
    for (pid_t pid : pids) {
        int status = 0;
        if (std::chrono::steady_clock::now() > deadline)
            kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 1 : 0;
    }
    EXPECT_EQ(failed, runs) << "runs that did not exit with status 1";

    std::string const line = "heapcell: write error: No space left on device";
    std::istringstream in(err);
    int whole = 0;
    for (std::string l; std::getline(in, l);) {
        if (l == line)
            ++whole;
        else
            ADD_FAILURE() << "a line torn or mixed with another: " << quote(l);
    }
    EXPECT_EQ(whole, runs);
    EXPECT_TRUE(err.empty() || err.back() == '\n') << "the last line is torn";
}

TEST(write_error, pipe_reader_gone_ends_by_sigpipe_at_its_default)
{
    setup s;
    s.output = out::broken;
    result const r = run(s);
    EXPECT_EQ(r.sig, SIGPIPE) << describe(r);
    EXPECT_EQ(r.err, "");
}

TEST(write_error, past_file_size_limit_ends_by_sigxfsz_at_its_default)
{
    setup s;
    s.output = out::file;
    s.fsize = 60;
    s.xfsz = true;
    result const r = run(s);
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, SIGXFSZ);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), s.fsize);
    EXPECT_TRUE(leading_part(r.out)) << "stdout is not a leading part of the report";
}

TEST(allocation_failure, aborts_naming_bad_alloc_with_nothing_on_stdout)
{
    result const r = run({HEAPCELL_NOMEM});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, SIGABRT);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("std::bad_alloc"), std::string::npos);
}

// Whether this system holds a process to its address-space limit; qemu-user
// takes the limit and ignores it.
bool address_space_limit_holds()
{
    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        rlimit const lim{rlim_t{64} << 20, rlim_t{64} << 20};
        setrlimit(RLIMIT_AS, &lim);
        void *const p =
            mmap(nullptr, std::size_t{256} << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        _exit(p == MAP_FAILED ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Under a real limit on its address space, heapcell may fail in the C
// library's start-up, in the loader, in the C++ runtime or at its own
// allocation, in ways that belong to each. Whatever the limit, it ends, and
// it never reports success without the whole report, nor writes anything but
// a leading part of it.
TEST(allocation_failure, under_any_address_space_limit_never_a_false_success)
{
#ifdef HEAPCELL_SANITIZED
    GTEST_SKIP() << "not run in a sanitizer build: the sanitizers' runtime reserves far more "
                    "address space than any limit swept here, so no run could succeed";
#endif
    if (!address_space_limit_holds())
        GTEST_SKIP() << "this system does not hold a process to its address-space limit "
                        "(RLIMIT_AS), as qemu-user does not, so no limit can make heapcell fail";
    rlim_t const page = 4096;
    rlim_t const top = rlim_t{64} << 20;
    int failed = 0;
    int passed = 0;
    // From well below what any build needs, until 32 limits in a row have
    // given the report.
    for (rlim_t as = 256 * 1024, streak = 0; as <= top && streak < 32; as += page) {
        setup s;
        s.as = as;
        result const r = run(s);
        SCOPED_TRACE("address-space limit " + std::to_string(as / 1024) + " KiB: " + describe(r));
        ASSERT_FALSE(r.timedout);
        EXPECT_TRUE(leading_part(r.out)) << "stdout is not a leading part of the report";
        if (r.sig == 0 && r.code == 0) {
            expect_report(r);
            ++passed;
            ++streak;
        } else {
            ++failed;
            streak = 0;
        }
    }
    EXPECT_GT(failed, 0) << "no limit was low enough to make heapcell fail";
    EXPECT_GT(passed, 0) << "no limit up to " << top / 1024 << " KiB let heapcell run";
}

// Why this machine's tools cannot look into the programs these tests run, or
// nothing where they can. Under an emulator such as qemu-user, which gives a
// program no ptrace, the programs are not native to this machine.
std::optional<std::string> emulated()
{
    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno == ENOSYS ? 1 : 2);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
        return "these tests run under an emulator that gives no ptrace (as qemu-user does): "
               "the programs are not native to this machine, whose tools cannot look into them";
    return std::nullopt;
}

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
        else if (inside && line.rfind("$ " + tool + " ", 0) == 0 &&
                 line.size() > program.size() &&
                 line.compare(line.size() - program.size(), program.size(), program) == 0)
            return line.substr(2, line.size() - 2 - program.size()) + shell_quote(HEAPCELL);
    }
    throw std::runtime_error(std::string(HEAPCELL_README) + ": no '$ " + tool + " ... " +
                             program + "' under 'Look at the cell yourself'");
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

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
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
    result const r = session("valgrind");
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(address(r.out)) << "stdout is not the report";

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
    EXPECT_TRUE(std::regex_match(at[2], std::regex(R"(   by 0x[0-9A-F]+: main \((.*/)?main\.cpp:[0-9]+\))")))
        << at[2];
    for (const char *line : {"   definitely lost: 4 bytes in 1 blocks",
                             "   indirectly lost: 0 bytes in 0 blocks",
                             "     possibly lost: 0 bytes in 0 blocks",
                             "   still reachable: 0 bytes in 0 blocks"})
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

    // The mapping that holds the address.
    auto const cell = static_cast<std::uintptr_t>(std::stoull(*addr, nullptr, 16));
    static std::regex const mapping(" *0x([0-9a-f]+) +0x([0-9a-f]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +[-rwxps]{4} *(.*)");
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
    static std::regex const call(R"(heapcell->operator new\(unsigned (long|int)\)\(4[,)].*)");
    static std::regex const returned(R"(.*operator new\(unsigned (long|int)\).* = (0x[0-9a-f]+))");
    std::vector<std::string> const lines = lines_of(r.err);
    auto const start = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return std::regex_match(line, call);
    });
    ASSERT_TRUE(start != lines.end()) << "no call of operator new for 4 bytes from heapcell";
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

} // namespace
