// Allocation failure: how heapcell ends when memory runs out, at its own
// allocation or anywhere before.

#include "expect.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

TEST(allocation_failure, aborts_naming_bad_alloc_with_nothing_on_stdout)
{
    result const r = run({HEAPCELL_NOMEM});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.sig, SIGABRT);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("std::bad_alloc"), std::string::npos);
}

// The C library's MALLOC_TOP_PAD_, set beyond what the address space can
// hold, makes the heap fail to grow. The dynamically linked heapcell then
// starts with no memory for the C++ runtime's emergency exception pool, so
// its own allocation fails without even a std::bad_alloc to throw. The
// static one fails before heapcell's own code runs: in the C library's
// start-up on glibc 2.36 (Debian 12), in its loader's search path on glibc
// 2.41 and later (Debian 13, unstable).
TEST(allocation_failure, malloc_top_pad_beyond_the_address_space)
{
    // qemu-user is a static program of this machine's: its own C library
    // reads the variable too, and fails before heapcell starts (7.2 by
    // SIGSEGV, 11.1 in its start-up with status 127).
    if (emulated())
        HEAPCELL_SKIP(skip::emulator,
                      "under qemu-user, MALLOC_TOP_PAD_ makes the emulator's own C library fail "
                      "before heapcell starts");
    setup s;
    s.env = std::vector<std::string>{std::string("MALLOC_TOP_PAD_=") +
                                     (sizeof(void *) == 8 ? "4611686018427387904" : "3221225472")};
    result const r = run(s);
#if defined(HEAPCELL_SANITIZED)
    // AddressSanitizer's allocator takes no tunable of the C library's.
    expect_report(r);
#else
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.out, "");
#endif
#if defined(HEAPCELL_LINKED_STATIC)
    std::string const glibc = gnu_get_libc_version();
    bool const old = std::stoi(glibc.substr(glibc.find('.') + 1)) <= 36;
    bool const segv = r.sig == SIGSEGV && r.err.empty();
    bool const loader =
        r.code == 127 && r.err.find(": error while loading shared libraries: "
                                    "cannot create search path array: "
                                    "Cannot allocate memory\n") != std::string::npos;
    if (old)
        EXPECT_TRUE(segv) << "not SIGSEGV, on glibc " << glibc;
    else
        EXPECT_TRUE(loader) << "not the loader's exit status 127, on glibc " << glibc;
#elif !defined(HEAPCELL_SANITIZED)
    EXPECT_EQ(r.sig, SIGABRT);
    EXPECT_EQ(r.err, "terminate called without an active exception\n");
#endif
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
    HEAPCELL_SKIP(skip::build, "not run in a sanitizer build: the sanitizers' runtime reserves far "
                               "more address space than any limit swept here, so no run could "
                               "succeed");
#endif
    if (!address_space_limit_holds())
        HEAPCELL_SKIP(skip::emulator, "this system does not hold a process to its address-space "
                                      "limit (RLIMIT_AS), as qemu-user does not, so no limit can "
                                      "make heapcell fail");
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

} // namespace
