// The start-up benchmark's launcher: runs one program once, with stdin and
// stdout on /dev/null, and prints its CPU time (user + system) and wall time
// in microseconds, its peak RSS in KiB and its page faults, as wait4 reports
// them. It is small and linked statically because the kernel counts the
// memory of the process that starts a program in that program's peak RSS;
// posix_spawn keeps the launcher's own work out of the program's CPU time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>

extern char **environ;

namespace {

double now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double us(const timeval &t)
{
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: heapcell_launch PROGRAM\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char *args[] = {argv[1], nullptr};

    double const start = now_us();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], &fa, nullptr, args, environ) != 0)
        return 1;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return 1;
    double const wall = now_us() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::printf("%.0f %.0f %ld %ld\n", us(ru.ru_utime) + us(ru.ru_stime), wall, ru.ru_maxrss,
                ru.ru_minflt + ru.ru_majflt);
    return 0;
}
