// The harness of heapcell's black-box tests: see harness.h.

#include "harness.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// Bytes outside printable ASCII come out as \x and hex digits with no padding, so byte 7 is \x7
// and byte 0xC3 is \xc3.
std::string quote(const std::string &s)
{
    std::ostringstream o;
    o << '"';
    for (char ch : s) {
        // Without the cast, 0xC3 would be negative where char is signed, and int{c} would print as
        // ffffffc3.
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

std::string shell_quote(const std::string &s)
{
    std::string o = "'";
    // Nothing can be escaped inside sh's single quotes, so a quote in the text ends the string,
    // adds an escaped quote and opens a new string: it's becomes 'it'\''s'.
    for (char c : s)
        o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

std::string indented(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &line : lines)
        s += "  " + line + "\n";
    return s;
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
    // errno is read only here, so call this straight after the failure, before another call can
    // change it.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int must(int fd, const std::string &what)
{
    // Only a negative value counts as failure, so this serves pipe2 and its 0 on success as well
    // as calls that return a descriptor.
    if (fd < 0)
        fail(what);
    return fd;
}

std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string, not an error; has_debug_info() relies on
    // this when a debug file is absent.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string temp_template()
{
    return (fs::temp_directory_path() / "heapcell.XXXXXX").string();
}

std::string tempdir()
{
    std::string t = temp_template();
    // mkdtemp writes the chosen name over the X's in place, so it needs this string's own writable
    // bytes. The directory stays until the caller removes it, as traced() does.
    if (mkdtemp(t.data()) == nullptr)
        fail("mkdtemp");
    return t;
}

std::vector<std::string> runtime_env()
{
    std::vector<std::string> v;
    // An unset variable is left out, while one set to nothing is kept as "NAME=".
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "QEMU_LD_PREFIX"})
        if (const char *value = std::getenv(name))
            v.push_back(std::string(name) + '=' + value);
    return v;
}

std::string search_path()
{
    const char *path = std::getenv("PATH");
    return path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> environment(const std::optional<std::vector<std::string>> &given)
{
    std::vector<std::string> v = given ? *given : std::vector<std::string>{"PATH=" + search_path()};
    for (auto &e : runtime_env())
        v.push_back(e);
    return v;
}

std::vector<char *> pointers(std::vector<std::string> &v)
{
    // The pointers lead into the strings of v, so v must outlive them and stay unchanged until the
    // exec. The null pointer at the end is what tells exec where the list stops.
    std::vector<char *> p;
    for (auto &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

result run(const setup &s)
{
    // Descriptors 0 to 2 must be taken here, so that nothing opened below
    // lands on them; CI may start us with some of them closed.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            must(open("/dev/null", O_RDWR), "/dev/null");

    int outp[2];
    int errp[2];
    // Close-on-exec keeps the pipes' own descriptors out of the program, which gets just the dup2
    // copies on 0 to 2. A stray write end there would hold back the end of file that the read loop
    // waits for.
    must(pipe2(outp, O_CLOEXEC), "pipe");
    must(pipe2(errp, O_CLOEXEC), "pipe");

    int infd = -1;
    int ptm = -1;
    switch (s.input) {
    case stdin_is::empty:
        infd = must(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
        break;
    case stdin_is::endless:
        infd = must(open("/dev/zero", O_RDONLY | O_CLOEXEC), "/dev/zero");
        break;
    case stdin_is::tty:
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process itself.
        ptm = must(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
        if (grantpt(ptm) != 0 || unlockpt(ptm) != 0)
            fail("pseudo-terminal");
        infd = must(open(ptsname(ptm), O_RDWR | O_NOCTTY | O_CLOEXEC), "pts");
        break;
    // infd stays -1, which the child below takes as the order to close descriptor 0.
    case stdin_is::closed:
        break;
    }

    int outfd = -1;
    int screen = -1; // the terminal's side that the test reads
    std::string temp;
    switch (s.output) {
    case stdout_is::terminal:
        screen = must(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
        if (grantpt(screen) != 0 || unlockpt(screen) != 0)
            fail("pseudo-terminal");
        outfd = must(open(ptsname(screen), O_RDWR | O_NOCTTY | O_CLOEXEC), "pts");
        // The terminal's master takes the place of the pipe's read end, so the read loop below
        // serves both alike. The pipe's write end is still closed after the fork with the others.
        close(outp[0]);
        outp[0] = screen;
        break;
    case stdout_is::capture:
        outfd = outp[1];
        break;
    case stdout_is::broken:
        outfd = outp[1];
        // With the read end gone before the fork, no process holds one, and a write meets SIGPIPE,
        // or EPIPE where nopipe has the signal ignored.
        close(outp[0]);
        outp[0] = -1;
        break;
    case stdout_is::file:
        if (s.path.empty()) {
            temp = temp_template();
            outfd = must(mkostemp(temp.data(), O_CLOEXEC), "mkostemp");
        } else {
            // Opened without O_CREAT or O_TRUNC: the path must exist already, and old bytes beyond
            // those written stay.
            outfd = must(open(s.path.c_str(), O_WRONLY | O_CLOEXEC), s.path);
        }
        break;
    case stdout_is::closed:
        break;
    }

    std::vector<std::string> args = s.argv;
    // strace goes in front and the program's own arguments become the tail of its command line.
    // strace ends as its program ended, by the same status or signal, so the result is read in the
    // same way. The limits and signal settings made in the child reach strace too, and the program
    // through it.
    if (!s.trace.empty()) {
        std::vector<std::string> strace{
            "strace", "-o",
            s.trace,  "-qq",
            "-s",     "4096",
            "-e",     "signal=none",
            "-e",     "trace=write,writev,pwrite64,pwritev,pwritev2,close,brk,mmap,mmap2,mremap"};
        for (const auto &i : s.inject)
            strace.insert(strace.end(), {"-e", "inject=" + i});
        args.insert(args.begin(), strace.begin(), strace.end());
    }
    std::vector<std::string> envs = environment(s.env);
    std::vector<char *> argp = pointers(args);
    std::vector<char *> envp = pointers(envs);

    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        if (screen >= 0) {
            // TIOCSCTTY needs a session leader that has no controlling terminal yet, so setsid
            // must come first.
            setsid();
            ioctl(outfd, TIOCSCTTY, 0);
        }
        // -1 stands for a stream to be closed. On a terminal, stderr shares stdout's descriptor,
        // and r.err then stays empty.
        int const fds[3] = {infd, outfd, s.errclosed ? -1 : (screen >= 0 ? outfd : errp[1])};
        // The sources are all 3 or above, thanks to the loop at the top. So no dup2 overwrites a
        // source still to be copied, and none copies a descriptor onto itself, which would leave
        // close-on-exec set and lose the stream at the exec.
        for (int fd = 0; fd < 3; ++fd)
            if (fds[fd] < 0)
                close(fd);
            else
                dup2(fds[fd], fd);
        // An ignored signal stays ignored across exec, so the disposition is set either way rather
        // than inherited from whatever started the tests.
        signal(SIGPIPE, s.nopipe ? SIG_IGN : SIG_DFL);
        if (s.fsize != RLIM_INFINITY) {
            // A write beyond the limit fails with EFBIG while SIGXFSZ is ignored; at its default
            // the signal ends the program.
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
        // The mask of blocked signals also passes through exec, so it is emptied here.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(argp[0], argp.data(), envp.data());
        // _exit, not exit: the child must not run the parent's exit handlers or flush its copies
        // of buffered output. 127 is the status shells give for a command not found.
        _exit(127);
    }

    // While the parent holds a write end, its reads never see end of file, and the loop below
    // would run until the deadline.
    for (int fd : {infd, outp[1], errp[1]})
        if (fd >= 0)
            close(fd);
    // For capture and broken, outfd is outp[1] itself, which the loop above has closed.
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
        // Ends when both streams have closed or the time is up. poll waits 100 ms at most, so a
        // silent program cannot hold the loop far beyond the deadline.
        if (pfds.empty() || std::chrono::steady_clock::now() > deadline)
            break;
        // A poll interrupted by a signal reports nothing ready, and the next pass tries again.
        if (poll(pfds.data(), pfds.size(), 100) < 0 && errno != EINTR)
            fail("poll");
        for (auto &st : streams) {
            for (auto &p : pfds) {
                if (p.fd != st.first || p.revents == 0)
                    continue;
                char buf[4096];
                // A pipe ends with 0, a terminal's master with -1 and EIO once nothing has the
                // other side open; both close the stream. Setting it to -1 takes it out of the
                // next pass.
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
    // A program can close its streams and run on, so the end of output is not the end of the run.
    // The same deadline covers this wait too.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The status collected after the kill is kept as well, so a run killed here has both
            // timedout and sig 9, which describe() gives as "timed out; killed by signal 9 (...)".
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

    // Held open until the program has ended, since closing the master would hang up the terminal
    // it has as standard input.
    if (ptm >= 0)
        close(ptm);
    // Read after the program has ended, when its writes are all in the file. With a path given by
    // the case, out stays empty and the file is left alone.
    if (!temp.empty()) {
        r.out = slurp(temp);
        unlink(temp.c_str());
    }
    return r;
}

result run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env)
{
    setup s;
    s.argv = std::move(argv);
    s.env = std::move(env);
    return run(s);
}

std::vector<std::string> learner_documents()
{
    // The names are split at white space, so none may contain a blank.
    std::istringstream names(HEAPCELL_DOCUMENTS);
    return {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three.
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

trace traced(setup s)
{
    std::string const dir = tempdir();
    std::string const file = dir + "/trace";
    // The setup is a copy, so the caller's own keeps its trace field.
    s.trace = file;
    trace t;
    t.r = run(s);
    // The record must be read before its directory is removed.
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
        // A backslash that ends the text has nothing to escape and is kept.
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        // Both characters are consumed at once, so an escaped backslash followed by n gives a
        // backslash and an n, not a newline.
        char const c = s[++i];
        o += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return o;
}

std::vector<std::string> uses(const trace &t, int fd)
{
    std::string const n = std::to_string(fd);
    // Group 1 holds the bytes, 2 the value returned, 4 the error's name if there is one. From
    // write(1, "hi", 2) = -1 EIO (Input/output error) comes "hi = -1 EIO"; group 3 just makes the
    // error part optional.
    std::regex const write("^write\\(" + n +
                           ", \"(.*)\", [0-9]+\\) += (-?[0-9]+)( ([A-Z0-9]+) .*)?$");
    std::regex const other("^(writev|pwrite64|pwritev|pwritev2)\\(" + n + ",.*");
    std::regex const close("^close\\(" + n + "\\) += (.*)$");
    std::vector<std::string> v;
    for (const auto &line : t.lines) {
        std::smatch m;
        if (std::regex_match(line, m, write)) {
            v.push_back(unescape(m[1]) + " = " + m[2].str() +
                        (m[4].matched ? " " + m[4].str() : ""));
        } else if (std::regex_match(line, m, close)) {
            v.push_back("close = " + m[1].str());
        }
        // Output sent by one of these other calls would be missing from the list, so its presence
        // fails the test instead of passing unseen.
        EXPECT_FALSE(std::regex_match(line, other)) << line;
    }
    return v;
}

int nth_write(const trace &t, const std::string &begin)
{
    static std::regex const write("^write\\([0-9]+, \"(.*)\", [0-9]+\\) += .*$");
    int n = 0;
    for (const auto &line : t.lines) {
        std::smatch m;
        if (!std::regex_match(line, m, write))
            continue;
        // Writes that do not match count too, so that the number can serve as the when= of a
        // strace injection. With writes "a", "bc" and "bd", the beginning "b" gives 2.
        ++n;
        // rfind from position 0 can match only at the start, which makes it a prefix test; an
        // empty beginning matches the first write.
        if (unescape(m[1]).rfind(begin, 0) == 0)
            return n;
    }
    return 0;
}

int nth_close(const trace &t, int fd)
{
    std::string const n = std::to_string(fd);
    std::regex const write("^write\\(" + n + ", .*");
    static std::regex const close("^close\\(([0-9]+)\\) += .*$");
    int closes = 0;
    bool written = false;
    for (const auto &line : t.lines) {
        std::smatch m;
        // Stays true from the first write on, even a failed one. For close(3), write(1, ...),
        // close(1) and descriptor 1, the answer is 2: the earlier close is counted but cannot be
        // chosen.
        written = written || std::regex_match(line, write);
        if (!std::regex_match(line, m, close))
            continue;
        ++closes;
        if (written && m[1] == n)
            return closes;
    }
    // No close in this record has that number.
    return closes + 1;
}

result watched(const watch &w)
{
    int outp[2];
    int errp[2];
    // The read ends must not block: drain() reads while the program is stopped, when waiting for
    // more output would never end.
    must(pipe2(outp, O_CLOEXEC | O_NONBLOCK), "pipe");
    must(pipe2(errp, O_CLOEXEC | O_NONBLOCK), "pipe");
    int const null = must(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
    std::vector<std::string> args{HEAPCELL};
    std::vector<std::string> envs = environment({});
    std::vector<char *> argp = pointers(args);
    std::vector<char *> envp = pointers(envs);
    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        dup2(null, 0);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        // Blocking writes, as on any pipe the program is given.
        fcntl(1, F_SETFL, 0);
        fcntl(2, F_SETFL, 0);
        // With tracing granted, the exec stops the child and the parent's first waitpid sees it.
        // If it is refused, the child exits with 127 and the program is never run.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
            execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(null);
    close(outp[1]);
    close(errp[1]);

    result r;
    // Takes what the pipes hold now: a read gives -1 when a pipe is empty and 0 when its writers
    // are gone, and either ends the loop.
    auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = read(outp[0], buf, sizeof buf)) > 0;)
            r.out.append(buf, static_cast<size_t>(n));
        for (ssize_t n; (n = read(errp[0], buf, sizeof buf)) > 0;)
            r.err.append(buf, static_cast<size_t>(n));
    };
    // Stopped at the exec; then at each system call's entry and exit, and
    // at the exit, passing on any other signal.
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSTOPPED(status)) {
        // TRACESYSGOOD adds 0x80 to the signal at system call stops, which tells them from a real
        // SIGTRAP. TRACEEXIT stops the program before its memory is given up, and EXITKILL kills
        // it should the tests end first.
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
        bool writing = false;
        int sig = 0;
        for (;;) {
            // sig is the signal to deliver on resuming. It starts at 0, so the SIGTRAP of the exec
            // stop is not passed on.
            ptrace(PTRACE_SYSCALL, pid, nullptr, sig);
            sig = 0;
            waitpid(pid, &status, 0);
            if (!WIFSTOPPED(status))
                break;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    // The report at a call's exit does not name the call, so the entry has to
                    // remember whether it was a write to descriptor 1.
                    writing = info.entry.nr == SYS_write && info.entry.args[0] == 1;
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && writing) {
                    writing = false;
                    // The write has returned, so its bytes are in the pipe already, and draining
                    // first gives the callback all of them. A write that failed brings a callback
                    // too.
                    drain();
                    if (w.written)
                        w.written(pid, r.out);
                }
            } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                drain();
                if (w.exiting)
                    w.exiting(pid, r.out);
                // Resumed without further system call stops, so the next wait collects the final
                // status, which is read below.
                ptrace(PTRACE_CONT, pid, nullptr, 0);
                waitpid(pid, &status, 0);
                break;
            } else if (WSTOPSIG(status) != SIGTRAP) {
                sig = WSTOPSIG(status);
            }
        }
    }
    drain();
    close(outp[0]);
    close(errp[0]);
    if (WIFEXITED(status))
        r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.sig = WTERMSIG(status);
    return r;
}

std::optional<std::uint32_t> peek(pid_t pid, std::uintptr_t at)
{
    std::string const mem = "/proc/" + std::to_string(pid) + "/mem";
    int const fd = must(open(mem.c_str(), O_RDONLY | O_CLOEXEC), mem);
    std::uint32_t word = 0;
    // In /proc/PID/mem the file offset is the address. An unmapped address gives -1 and the edge
    // of a mapping may give fewer bytes; both return nothing, whereas failing to open the file
    // throws.
    ssize_t const n = pread(fd, &word, sizeof word, static_cast<off_t>(at));
    close(fd);
    if (n != sizeof word)
        return std::nullopt;
    return word;
}

bool poke(pid_t pid, std::uintptr_t at, std::uint32_t word)
{
    std::string const mem = "/proc/" + std::to_string(pid) + "/mem";
    int const fd = must(open(mem.c_str(), O_WRONLY | O_CLOEXEC), mem);
    ssize_t const n = pwrite(fd, &word, sizeof word, static_cast<off_t>(at));
    close(fd);
    return n == sizeof word;
}

std::optional<std::string> emulated()
{
    pid_t const pid = fork();
    if (pid < 0)
        fail("fork");
    // Asked in a child, so that this process does not itself become traced. Only ENOSYS, status 1,
    // counts as an emulator; a refusal for another reason, such as EPERM, gives 2 and does not.
    if (pid == 0)
        _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno == ENOSYS ? 1 : 2);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
        return "these tests run under an emulator that gives no ptrace (as qemu-user does): "
               "the programs are not native to this machine, whose tools cannot look into them";
    return std::nullopt;
}

std::optional<std::pair<skip, std::string>>
unseen(const std::string &tool, const std::string &package, const std::string &path)
{
    // Asked first, so under an emulator a missing tool is still reported as the emulator's kind of
    // skip.
    if (auto why = emulated())
        return std::pair{skip::emulator, *why};
    // sh itself is found on this process's PATH, the tool on the one given.
    if (run({"sh", "-c", "command -v " + shell_quote(tool)},
            std::vector<std::string>{"PATH=" + path})
            .code != 0)
        return std::pair{skip::tool, tool + " is not installed (on Debian: apt-get install " +
                                         (package.empty() ? tool : package) + ")"};
    return std::nullopt;
}

namespace {

// Whether an ELF file of this machine's class and byte order has DWARF line
// and variable information; where not, the debug file that its build ID
// names, as Debian's -dbgsym packages install it.
bool has_debug_info(const std::string &path, bool follow_build_id)
{
    std::string const elf = slurp(path);
    ElfW(Ehdr) eh{};
    if (elf.size() < sizeof eh || elf.compare(0, SELFMAG, ELFMAG) != 0)
        return false;
    std::memcpy(&eh, elf.data(), sizeof eh);
    // The section table must lie within the file before it is copied: 30 headers of 64 bytes at
    // offset 10000 need a file of at least 11920 bytes.
    if (eh.e_shoff == 0 || eh.e_shstrndx >= eh.e_shnum ||
        eh.e_shoff + std::size_t{eh.e_shnum} * sizeof(ElfW(Shdr)) > elf.size())
        return false;
    std::vector<ElfW(Shdr)> sections(eh.e_shnum);
    std::memcpy(sections.data(), elf.data() + eh.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
    auto name = [&](const ElfW(Shdr) & sh) {
        // A name is an offset into the section that e_shstrndx picks, and runs to the next zero
        // byte. An offset beyond the file gives an empty name, which matches nothing.
        std::size_t const at = sections[eh.e_shstrndx].sh_offset + sh.sh_name;
        return at < elf.size() ? std::string(elf.c_str() + at) : std::string();
    };
    for (const auto &sh : sections) {
        // A NOBITS section has a header but no bytes in the file, so its name alone does not prove
        // that the information is there.
        if (sh.sh_type != SHT_NOBITS && (name(sh) == ".debug_info" || name(sh) == ".zdebug_info"))
            return true;
    }
    // The debug file is searched with this flag off, so the recursion goes one level deep and no
    // further.
    if (!follow_build_id)
        return false;
    for (const auto &sh : sections) {
        if (name(sh) != ".note.gnu.build-id" || sh.sh_offset + sh.sh_size > elf.size())
            continue;
        ElfW(Nhdr) nh{};
        if (sh.sh_size < sizeof nh)
            continue;
        std::memcpy(&nh, elf.data() + sh.sh_offset, sizeof nh);
        // The note's name is padded to a multiple of 4: the 4 bytes of "GNU" and its zero stay 4,
        // so the ID starts at 12 + 4 = 16, while 5 would become 8.
        std::size_t const desc = sizeof nh + ((nh.n_namesz + 3) & ~3U);
        // An ID needs two bytes at least, as the first names the directory and the rest the file.
        if (nh.n_type != NT_GNU_BUILD_ID || desc + nh.n_descsz > sh.sh_size || nh.n_descsz < 2)
            continue;
        std::ostringstream hex;
        for (std::size_t i = 0; i < nh.n_descsz; ++i) {
            // The width holds for one output only, so it is set again for each byte. The bytes ab
            // cd ef give ab/cdef.
            hex << std::hex << std::setw(2) << std::setfill('0')
                << int{static_cast<unsigned char>(elf[sh.sh_offset + desc + i])};
            if (i == 0)
                hex << '/';
        }
        return has_debug_info("/usr/lib/debug/.build-id/" + hex.str() + ".debug", false);
    }
    return false;
}

} // namespace

std::optional<std::string> no_debug_info(const std::string &program)
{
    if (has_debug_info(program, true))
        return std::nullopt;
    return program +
           " has no debug information, so no tool can name its lines or variables: it was "
           "built without -g (as a Release build is), or it is installed without its debug "
           "symbols (from Debian's package: install heapcell-dbgsym, which the package's build "
           "makes beside heapcell)";
}

bool debug_info_expected()
{
#ifdef HEAPCELL_BUILT_WITH_G
    return true;
#else
    return false;
#endif
}

std::string name_of(skip kind)
{
    // No default: a kind without a name here does not compile (-Werror=switch).
    switch (kind) {
    case skip::emulator:
        return "emulator";
    case skip::debug_info:
        return "debug-info";
    case skip::tool:
        return "tool";
    case skip::build:
        return "build";
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    throw std::logic_error("no such kind of skip");
}

bool allows(const char *list, skip kind)
{
    if (list == nullptr)
        return true;
    std::istringstream in(list);
    // An empty list yields no items and so allows nothing, unlike an unset one. Blanks count: in
    // "tool, build" the second item is " build", which names no kind.
    for (std::string item; std::getline(in, item, ',');)
        if (item == name_of(kind))
            return true;
    return false;
}

std::optional<std::string> skipping(skip kind, const std::string &reason)
{
    std::string const name = name_of(kind);
    const char *allowed = std::getenv("HEAPCELL_SKIPS");
    // This is null outside a running test, so skipping() may be called only from within one.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string const what = std::string(test->test_suite_name()) + "." + test->name();
    // A null list allows every kind, so in this branch allowed is a real string and quote() can
    // take it.
    if (!allows(allowed, kind)) {
        ADD_FAILURE() << "skipped for a reason of a kind (" << name
                      << ") that this run does not allow (HEAPCELL_SKIPS=" << quote(allowed)
                      << "): " << reason;
        // With nothing returned, HEAPCELL_SKIP goes on to its plain return, and the case ends as
        // failed.
        return std::nullopt;
    }
    // One file a case, which ctest's summary lists.
    std::string file = what;
    // Names of parameterized tests contain slashes, which would be read as directories:
    // Suite/Case.Name/0 is filed as Suite_Case.Name_0. The text inside keeps the real name.
    std::replace(file.begin(), file.end(), '/', '_');
    fs::create_directories(HEAPCELL_SKIPPED);
    std::ofstream(std::string(HEAPCELL_SKIPPED) + "/" + file)
        << what << " (" << name << "): " << reason << "\n";
    return reason;
}

std::vector<std::string> german(const std::string &var)
{
    // LOCPATH makes glibc look for locales in this directory. As this list is the environment
    // given, PATH is not added to it.
    return {"LOCPATH=" HEAPCELL_LOCPATH, var + "=de_DE.UTF-8"};
}

std::string probe_locale(const std::vector<std::string> &env)
{
    setup s;
    s.argv = {HEAPCELL_LOCALEPROBE};
    s.env = env;
    result const r = run(s);
    // How the probe ended is part of the text, so one that did not start or crashed still shows
    // why.
    return r.out + "(" + describe(r) +
           ")\nlocaledef said: " + quote(slurp(HEAPCELL_LOCPATH "/localedef.log"));
}

std::string with_picture(std::string command)
{
#ifndef HEAPCELL_TESTS_INSTALLED
    std::string const named = HEAPCELL_GDB_SCRIPT;
    std::string const ours = shell_quote(HEAPCELL_PICTURE);
    // The search goes on after the inserted path, so a path that itself contains the name sought
    // is not replaced again without end.
    for (std::size_t at = 0; (at = command.find(named, at)) != std::string::npos; at += ours.size())
        command.replace(at, named.size(), ours);
    // Matches gdb as a word of its own, at the start or after a blank, a pipe, a semicolon or an
    // ampersand, and not as the tail of a longer name.
    static std::regex const gdb(R"((^|[ |;&])gdb )");
    std::smatch m;
    if (command.find(" -x ") == std::string::npos && std::regex_search(command, m, gdb))
        command.insert(static_cast<std::size_t>(m.position(0) + m.length(0)), "-x " + ours + " ");
#endif
    return command;
}
