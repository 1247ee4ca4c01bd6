// Write errors: a report that could not be written, or whose standard
// output could not be closed, and how heapcell ends then.

#include "expect.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>
#include <utility>

namespace {

TEST(write_error, diagnostic_reaches_stderr_in_one_write)
{
    setup s;
    s.output = stdout_is::file;
    s.path = "/dev/full";
    trace const t = traced(s);
    ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace: "
                                  << describe(t.r);
    std::string const line = "heapcell: write error: No space left on device\n";
    EXPECT_EQ(t.r.err, line);
    EXPECT_EQ(uses(t, 2), std::vector<std::string>{line + " = " + std::to_string(line.size())});
}

// A report that could not be written, or whose descriptor could not be
// closed, ends in one diagnostic line with the system's reason, in English
// whatever the locale, written in one piece, and status 1. Where a write
// failed first, that failure is the one reported, and nothing more is
// written: stdout holds a leading part of the report. Each run is traced,
// to show that a write of line 1 was tried.
struct failure {
    std::string name;
    setup s;
    std::string reason;
    int kept = -1;           // whole lines of the report stdout holds, or -1 for any leading part
    bool translated = false; // in a locale whose messages are not in English
    int fails = 0;           // the report's line whose write strace fails once, if any
    std::string error;       // and the error it fails with
    std::string closing;     // the error with which strace fails stdout's close, if any
};

void PrintTo(const failure &f, std::ostream *os)
{
    *os << f.name;
}

std::vector<failure> failures()
{
    std::vector<failure> v;
    auto add = [&](std::string name, stdout_is o, std::string reason, int kept) {
        failure f;
        f.name = std::move(name);
        f.reason = std::move(reason);
        f.kept = kept;
        f.s.output = o;
        v.push_back(f);
        return &v.back();
    };
    add("stdout_closed", stdout_is::closed, "Bad file descriptor", 0);
    add("stdout_full", stdout_is::file, "No space left on device", 0)->s.path = "/dev/full";
    add("pipe_reader_gone_sigpipe_ignored", stdout_is::broken, "Broken pipe", 0)->s.nopipe = true;
    // Line 1 fits under the limit, line 2 does not: the second write fails.
    add("second_line_over_file_size_limit", stdout_is::file, "File too large", -1)->s.fsize = 60;
    add("stdout_and_stderr_closed", stdout_is::closed, "Bad file descriptor", 0)->s.errclosed =
        true;

    // Every write succeeds, but closing stdout reports that data was lost,
    // or is interrupted by a signal; it is tried once, never again, since
    // the descriptor may be gone all the same.
    add("close_fails_with_io_error", stdout_is::capture, "Input/output error", 2)->closing = "EIO";
    failure *f = add("close_fails_over_quota", stdout_is::file, "Disk quota exceeded", 2);
    f->closing = "EDQUOT";
    add("close_interrupted", stdout_is::capture, "Interrupted system call", 2)->closing = "EINTR";
    f = add("stdout_full_and_close_fails", stdout_is::file, "No space left on device", 0);
    f->s.path = "/dev/full";
    f->closing = "EIO";
    add("stdout_closed_and_close_fails", stdout_is::closed, "Bad file descriptor", 0)->closing =
        "EIO";

    // One write fails once, as a write to a non-blocking descriptor, one
    // interrupted by a signal, or one to a failing device can; the next
    // would succeed.
    for (auto [error, reason] : {std::pair{"EAGAIN", "Resource temporarily unavailable"},
                                 {"EINTR", "Interrupted system call"},
                                 {"EIO", "Input/output error"}}) {
        for (int line : {1, 2}) {
            std::string name =
                std::string(line == 1 ? "first" : "second") + "_write_fails_once_with_" + error;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            f = add(name, stdout_is::capture, reason, line - 1);
            f->fails = line;
            f->error = error;
        }
    }

    // In German, as the user's locale may be: the reason stays English.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        f = add(std::string("stdout_full_in_german_by_") + var, stdout_is::file,
                "No space left on device", 0);
        f->s.path = "/dev/full";
        f->s.env = german(var);
        f->translated = true;
        f = add(std::string("close_fails_in_german_by_") + var, stdout_is::capture,
                "Input/output error", 2);
        f->closing = "EIO";
        f->s.env = german(var);
        f->translated = true;
    }
    return v;
}

class write_error : public testing::TestWithParam<failure> {};

TEST_P(write_error, is_reported_with_status_1)
{
    const failure &f = GetParam();
    if (f.translated) {
        std::string const seen = probe_locale(*f.s.env);
        ASSERT_TRUE(seen.find("ENOSPC: ") != std::string::npos &&
                    seen.find("ENOSPC: No space left on device\n") == std::string::npos)
            << "the C library's messages are not translated in this locale (Debian's "
               "libc-l10n has the translations): "
            << seen;
    }
    setup s = f.s;
    if (f.fails != 0) {
        // The write to fail is counted among all the run's writes, which a
        // sanitizer's runtime, say, makes too: a run without the fault
        // shows where the line's write comes.
        std::string const line = f.fails == 1 ? line1_label : line2.substr(0, 20);
        int const n = nth_write(traced(s), line);
        ASSERT_GT(n, 0) << "no write of line " << f.fails << " in a run without the fault";
        s.inject.push_back("write:error=" + f.error + ":when=" + std::to_string(n));
    }
    if (!f.closing.empty()) {
        if (auto why = emulated())
            HEAPCELL_SKIP(skip::emulator,
                          "strace traces the emulator, whose own closes come in numbers that vary "
                          "from run to run before heapcell's, so its close of stdout cannot be "
                          "singled out to fail: " +
                              *why);
        // From heapcell's own close of stdout on, found in a run without
        // the fault: the loader checks its closes, which must go through.
        // Where a write fails, any close that such a run did not make.
        int const n = nth_close(traced(s), 1);
        s.inject.push_back("close:error=" + f.closing + ":when=" + std::to_string(n) + "+");
    }
    // strace's record would be held to a file-size limit too.
    bool const traceable = s.fsize == RLIM_INFINITY;
    trace const t = traceable ? traced(s) : trace{run(s), {}};
    const result &r = t.r;
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, 0);
    EXPECT_EQ(r.code, 1);
    std::string const line = "heapcell: write error: " + f.reason + "\n";
    EXPECT_EQ(r.err, f.s.errclosed ? "" : line);
    EXPECT_TRUE(leading_part(r.out)) << "stdout is not a leading part of the report";

    if (traceable) {
        ASSERT_FALSE(t.lines.empty()) << "strace is needed and must be allowed to trace";
        // Where stderr or stdout is closed, a sanitizer's runtime may use
        // the descriptor for its own pipe: only heapcell's writes count.
        std::string const written = f.s.errclosed ? "-1 EBADF" : std::to_string(line.size());
        std::vector<std::string> diagnostics;
        for (const auto &use : uses(t, 2))
            if (use.find("heapcell") != std::string::npos)
                diagnostics.push_back(use);
        EXPECT_EQ(diagnostics, std::vector<std::string>{line + " = " + written})
            << "the diagnostic is not one write of the whole line";
        // Where stdout is closed, the loader may open a file as descriptor
        // 1 and close it before heapcell runs: only closes after a write
        // count.
        bool tried = false;
        int closes = 0;
        for (const auto &use : uses(t, 1)) {
            bool const close = use.rfind("close = ", 0) == 0;
            closes += close && tried ? 1 : 0;
            tried = tried || (!close && address(use.substr(0, use.find('\n') + 1) + line2));
        }
        EXPECT_TRUE(tried) << "no write of line 1 to stdout was tried";
        // Closed once where every write went through, and not at all after
        // a write failed. Where stdout is closed, descriptor 1 is not
        // heapcell's, and a sanitizer's runtime may close it at exit.
        if (f.s.output != stdout_is::closed) {
            EXPECT_EQ(closes, f.kept == 2 ? 1 : 0)
                << "stdout was not closed as often as it should be";
        }
    }
    if (f.kept == 0) {
        EXPECT_EQ(r.out, "");
    } else if (f.kept == 1) {
        EXPECT_TRUE(address(r.out + line2)) << "stdout is not line 1 alone";
    } else if (f.kept == 2) {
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
    // Each run gets the environment that run() gives by default, and no more:
    // not this process's own, where a builder's LD_PRELOAD may write to
    // stderr too.
    std::vector<std::string> env = environment();
    std::vector<char *> const envp = pointers(env);
    std::vector<std::string> args{HEAPCELL};
    std::vector<char *> const argv = pointers(args);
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
            execve(argv[0], argv.data(), envp.data());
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
    s.output = stdout_is::broken;
    result const r = run(s);
    EXPECT_EQ(r.sig, SIGPIPE) << describe(r);
    EXPECT_EQ(r.err, "");
}

TEST(write_error, past_file_size_limit_ends_by_sigxfsz_at_its_default)
{
    setup s;
    s.output = stdout_is::file;
    s.fsize = 60;
    s.xfsz = true;
    result const r = run(s);
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, SIGXFSZ);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), s.fsize);
    EXPECT_TRUE(leading_part(r.out)) << "stdout is not a leading part of the report";
}

} // namespace
