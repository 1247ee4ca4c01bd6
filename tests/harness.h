// The harness of heapcell's black-box tests: starts a program with its
// standard streams, arguments, environment, limits and signal dispositions
// set up as a case says, waits for it to end, and collects what a user would
// see: the bytes on stdout and stderr, and the exit status or the signal.
// Also the run's system calls as strace records them, and what this
// machine can give a test.

#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class stdin_is { empty, closed, endless, tty };
// terminal: stdout and stderr both on a pseudo-terminal of the run's own,
// its controlling terminal, as on a learner's; what it shows is the
// result's out, the line ends as the terminal sends them ("\r\n").
enum class stdout_is { capture, closed, broken, file, terminal };

struct setup {
    std::vector<std::string> argv{HEAPCELL};
    // The program's environment, with runtime_env() added; unset: PATH alone.
    std::optional<std::vector<std::string>> env;
    stdin_is input = stdin_is::empty;
    stdout_is output = stdout_is::capture;
    std::string path; // stdout_is::file: where to; empty for a temporary file
    bool errclosed = false;
    bool nopipe = false; // SIGPIPE ignored rather than at its default
    rlim_t fsize = RLIM_INFINITY;
    bool xfsz = false;         // SIGXFSZ at its default rather than ignored
    rlim_t as = RLIM_INFINITY; // address-space limit
    std::string trace;         // when set, strace records the run in this file
    // When traced, the calls that strace fails, each as its inject option
    // takes it, such as "write:error=EIO:when=2" or "close:error=EIO".
    std::vector<std::string> inject;
    int limit = 20; // seconds until the run is killed
};

struct result {
    std::string out; // stdout, or the temporary file's bytes
    std::string err;
    int code = -1; // exit status, or -1 when ended by a signal
    int sig = 0;
    bool timedout = false;
};

// Starts the program as the setup says, waits for it to end (killing it once
// its time is up), and collects what it wrote.
result run(const setup &s);
result run(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = {});

// How a run ended and what it wrote, with unprintable bytes escaped, for the
// message of a failed expectation.
std::string describe(const result &r);
std::string quote(const std::string &s);
// Lines for a failure's message, each indented by two blanks.
std::string indented(const std::vector<std::string> &lines);
// A word for sh, as it is.
std::string shell_quote(const std::string &s);

// A gdb command of a document as it runs on the heapcell under test. gdb
// loads the command picture by itself for the installed heapcell alone; for
// any other, the source tree's picture.py takes the place of the installed
// one that a command names, and is loaded for a gdb that names none.
std::string with_picture(std::string command);

// Throws, naming what failed and errno's reason.
[[noreturn]] void fail(const std::string &what);
int must(int fd, const std::string &what);

std::string slurp(const std::string &path);
// The learner's documents that are installed, by name: README.md and the
// others that the build makes for installing.
std::vector<std::string> learner_documents();
std::vector<std::string> lines_of(const std::string &text);
// A name for mkdtemp or mkostemp to fill in, and a new directory.
std::string temp_template();
std::string tempdir();

// What a program needs to start here at all, kept in any environment that a
// test gives it: a sanitizer build's runtime options, and where an emulator
// (qemu-user, for a build for another machine) finds the target's libraries.
std::vector<std::string> runtime_env();
// The environment a run gets: the one given, or PATH alone, and
// runtime_env(); nothing else of this process's own (a builder's
// LD_PRELOAD, a locale) reaches the program unasked. And the pointers to
// its strings that exec takes.
std::vector<std::string> environment(const std::optional<std::vector<std::string>> &given = {});
std::vector<char *> pointers(std::vector<std::string> &v);
// This process's PATH, or the usual one where it has none.
std::string search_path();

// strace's record of one run, and that run's result.
struct trace {
    result r;
    std::vector<std::string> lines;
};

// Runs the setup under strace.
trace traced(setup s = {});

// What the traced run did with a descriptor, in order: each write as its
// bytes and what it returned ("... = 40", "... = -1 EIO"), and each close as
// "close = " and what it returned.
std::vector<std::string> uses(const trace &t, int fd);

// Which of the traced run's writes, to any descriptor and counted from 1,
// is the first whose bytes begin with these; 0 for none.
int nth_write(const trace &t, const std::string &begin);

// Which of the traced run's closes, of any descriptor and counted from 1, is
// the first close of this one after a write to it; where there is none, one
// more than all the run's closes.
int nth_close(const trace &t, int fd);

// A run of the program under ptrace, with standard input empty, its
// environment as run() gives it by default, and stdout and stderr
// collected. It is stopped, and the callbacks called with its pid and all it
// has written to stdout so far: after each write to stdout has returned, and
// as it exits, with all its memory still in place.
struct watch {
    std::function<void(pid_t, const std::string &)> written;
    std::function<void(pid_t, const std::string &)> exiting;
};
result watched(const watch &w);

// The 4 bytes at an address of a stopped tracee's memory, or nothing where
// they cannot be read; and a write of 4 bytes there, which says whether it
// took.
std::optional<std::uint32_t> peek(pid_t pid, std::uintptr_t at);
bool poke(pid_t pid, std::uintptr_t at, std::uint32_t word);

// The kinds of reason for which a case may be skipped: the programs run
// under an emulator that cannot give what the case needs; the heapcell
// under test has no debug information; a tool the case runs is not
// installed; or the build hides what the case looks at from the tool.
enum class skip { emulator, debug_info, tool, build };

// A kind's name, as HEAPCELL_SKIPS lists it; and whether a run whose
// HEAPCELL_SKIPS is the list given (nullptr where it is unset) allows the
// kind: where unset, every kind; else those the comma-separated list names,
// each exactly.
std::string name_of(skip kind);
bool allows(const char *list, skip kind);

// Whether a run allows a kind of skip: HEAPCELL_SKIPS lists the kinds it
// allows, by name (emulator, debug-info, tool, build), separated by commas,
// as the test presets, CI and the as-installed tests set it; where it is
// unset, every kind is allowed. Where the kind is allowed, the reason is
// recorded for the summary that ctest prints at its end, and returned, to
// skip with; where not, the case fails with the reason, and nothing is
// returned.
std::optional<std::string> skipping(skip kind, const std::string &reason);

// Skips the case for that kind and reason where the run allows it, and
// otherwise ends it as failed. For a test's own body.
#define HEAPCELL_SKIP(kind, reason)                                                                \
    do {                                                                                           \
        if (auto heapcell_skip_why = skipping(kind, reason))                                       \
            GTEST_SKIP() << *heapcell_skip_why;                                                    \
        return;                                                                                    \
    } while (false)

// Why this machine's tools cannot look into the programs these tests run, or
// nothing where they can. Under an emulator such as qemu-user, which gives a
// program no ptrace, the programs are not native to this machine.
std::optional<std::string> emulated();

// Why a tool cannot show the cell here, or nothing where it can, and of
// which kind: the programs run under an emulator, or the tool is not
// installed, not found on the PATH given (this process's by default), the
// reason naming its Debian package (the tool's own name unless given).
// Debian has no ltrace, valgrind nor lldb for some of its architectures.
std::optional<std::pair<skip, std::string>> unseen(const std::string &tool,
                                                   const std::string &package = "",
                                                   const std::string &path = search_path());

// Why a tool cannot name the lines and variables of a program, or nothing
// where it can: the program, or the debug file its build ID names under
// /usr/lib/debug, has DWARF debug information.
std::optional<std::string> no_debug_info(const std::string &program);

// Whether the heapcell under test must have debug information: it is the
// one built here, compiled with -g. Its lack there is a fault, not a skip.
bool debug_info_expected();

// The environment that names, in the variable given (LC_ALL, LANG, ...), the
// tests' own de_DE.UTF-8: a comma for a decimal point, and messages in
// German where the C library's translations are installed.
std::vector<std::string> german(const std::string &var);

// What the locale that an environment names is in heapcell's own runtime,
// as the locale probe, linked as heapcell is, sees it: its lines, such as
// "C decimal point: ,", "C++ decimal point: ," and "ENOSPC: ...". What
// localedef said when it built the tests' locale follows, for a failure's
// message.
std::string probe_locale(const std::vector<std::string> &env);
