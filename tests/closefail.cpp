// Runs a program in which closing standard output fails, as it does on file
// systems that report a lost write only at close:
//
//   heapcell_closefail ERRNO PROGRAM [ARG...]
//
// A seccomp filter makes every close(1) fail with ERRNO, leaving the
// descriptor open, and stays in force across exec. The filter is tried on
// this process's own stdout before PROGRAM starts; exit status 125 means it
// could not be put in place.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The filter checks that a call is one of this program's own architecture,
// named as audit names it: Debian's release architectures.
#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ARCH AUDIT_ARCH_ARM
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ARCH AUDIT_ARCH_PPC64LE
#elif defined(__s390x__)
#define ARCH AUDIT_ARCH_S390X
#elif defined(__riscv) && __riscv_xlen == 64
#define ARCH AUDIT_ARCH_RISCV64
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && _MIPS_SIM == _ABI64
#define ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__mips__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && _MIPS_SIM == _ABIO32
#define ARCH AUDIT_ARCH_MIPSEL
#elif defined(__loongarch64)
#define ARCH AUDIT_ARCH_LOONGARCH64
#else
#error "add this architecture's AUDIT_ARCH_ value"
#endif

// Each argument is a 64-bit word; the filter loads 32 bits at a time.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
unsigned const low = 4;
#else
unsigned const low = 0;
#endif

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: heapcell_closefail ERRNO PROGRAM [ARG...]\n", stderr);
        return 125;
    }
    int const err = std::atoi(argv[1]);
    if (err <= 0 || err > 4095) {
        std::fprintf(stderr, "heapcell_closefail: bad errno %s\n", argv[1]);
        return 125;
    }

    auto const arg0 = static_cast<unsigned>(offsetof(seccomp_data, args[0]));
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg0 + low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg0 + 4 - low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        std::fprintf(stderr, "heapcell_closefail: seccomp: %s\n", std::strerror(errno));
        return 125;
    }
    // The filter refuses the call, so stdout stays open for PROGRAM.
    if (close(STDOUT_FILENO) != -1 || errno != err) {
        std::fputs("heapcell_closefail: the filter does not hold\n", stderr);
        return 125;
    }
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "heapcell_closefail: %s: %s\n", argv[2], std::strerror(errno));
    return 125;
}
