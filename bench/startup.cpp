// Start-up benchmark: whole-process cost of each program named on the command
// line, run many times with the runs of all programs interleaved at random,
// printed as medians side by side with the ratios of their CPU times.
//
//   heapcell_bench [--runs=N] [--benchmark_...] NAME=PATH...
//
// Each run starts the launcher (heapcell_launch), which spawns the program
// once and reports the kernel's accounting of it from wait4: CPU time (user +
// system), wall time, peak RSS and page faults, the figures GNU time shows.
// Each figure printed is the median over all runs of one program.
//
// Every program is first copied into one fresh directory, and the copies are
// what run: a file just written by the linker starts measurably slower than a
// copy of the same bytes, so each program is measured as an installed one is.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct program {
    std::string name;
    std::string path;
};

struct medians {
    double cpu = 0;
    double wall = 0;
    double rss = 0;
    double faults = 0;
};

// Whether any run failed, each saying why as it fails. A failed run is not
// marked as an error for the library: Google Benchmark 1.7 reads the
// statistics to compute from a benchmark's first run, which an errored run
// lacks, and crashes where the first of several runs failed. Its figures
// are zeros instead, and no medians are printed.
bool any_failed = false;

void startup(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            any_failed = true;
            std::fprintf(stderr, "heapcell_bench: pipe: %s\n", std::strerror(errno));
            state.SetIterationTime(0);
            continue;
        }
        pid_t const pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            execl(LAUNCHER, LAUNCHER, path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char line[128] = {};
        ssize_t const n = read(fds[0], line, sizeof line - 1);
        close(fds[0]);
        int status = 0;
        double cpu = 0;
        double wall = 0;
        long rss = 0;
        long faults = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0 || n <= 0 ||
            std::sscanf(line, "%lf %lf %ld %ld", &cpu, &wall, &rss, &faults) != 4) {
            any_failed = true;
            std::fprintf(stderr, "heapcell_bench: %s did not run and exit with status 0\n",
                         path.c_str());
            state.SetIterationTime(0);
            continue;
        }
        state.SetIterationTime(cpu / 1e6);
        state.counters["wall_us"] = wall;
        state.counters["rss_kib"] = static_cast<double>(rss);
        state.counters["faults"] = static_cast<double>(faults);
    }
}

// Keeps the machine description that the console reporter prints first, and
// prints one table of medians in place of its per-benchmark lines.
class table : public benchmark::ConsoleReporter {
public:
    explicit table(std::vector<program> programs) : programs_(std::move(programs)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.aggregate_name != "median")
                continue;
            auto counter = [&](const char *name) {
                auto it = r.counters.find(name);
                return it == r.counters.end() ? 0.0 : it->second.value;
            };
            medians &m = results_[r.run_name.function_name];
            m.cpu = r.GetAdjustedRealTime();
            m.wall = counter("wall_us");
            m.rss = counter("rss_kib");
            m.faults = counter("faults");
        }
    }

    void Finalize() override
    {
        if (any_failed) {
            std::fprintf(stderr, "heapcell_bench: no medians, as runs failed\n");
            return;
        }
        std::printf("\n%-24s %9s %9s %10s %7s", "program", "cpu us", "wall us", "peak RSS",
                    "faults");
        for (const program &p : programs_)
            std::printf("  cpu / %-8s", p.name.c_str());
        std::printf("\n");
        for (const program &p : programs_) {
            const medians &m = results_[p.name];
            std::printf("%-24s %9.0f %9.0f %6.2f MiB %7.0f", p.name.c_str(), m.cpu, m.wall,
                        m.rss / 1024, m.faults);
            for (const program &q : programs_) {
                double const base = results_[q.name].cpu;
                std::printf("  %13.2fx", base > 0 ? m.cpu / base : 0.0);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    std::vector<program> programs_;
    std::map<std::string, medians> results_;
};

int usage()
{
    std::fprintf(stderr, "usage: heapcell_bench [--runs=N] [--benchmark_...] NAME=PATH...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args{argv[0],
                             const_cast<char *>("--benchmark_enable_random_interleaving=true")};
    std::vector<program> programs;
    int runs = 1000;
    for (int i = 1; i < argc; ++i) {
        std::string const a = argv[i];
        std::size_t const eq = a.find('=');
        if (a.rfind("--runs=", 0) == 0)
            runs = std::stoi(a.substr(7));
        else if (a.rfind("--", 0) == 0)
            args.push_back(argv[i]);
        else if (eq != std::string::npos && eq > 0)
            programs.push_back({a.substr(0, eq), a.substr(eq + 1)});
        else
            return usage();
    }
    if (programs.empty() || runs < 1)
        return usage();

    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 2;
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "heapcell_bench.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::fprintf(stderr, "heapcell_bench: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    for (program &p : programs) {
        std::string const copy = dir + "/" + p.name;
        std::error_code ec;
        fs::copy_file(p.path, copy, ec);
        if (ec) {
            std::fprintf(stderr, "heapcell_bench: %s: %s\n", p.path.c_str(), ec.message().c_str());
            fs::remove_all(dir, ec);
            return 1;
        }
        p.path = copy;
    }

    for (const program &p : programs)
        benchmark::RegisterBenchmark(p.name.c_str(), startup, p.path)
            ->Iterations(1)
            ->Repetitions(runs)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->ReportAggregatesOnly(true);

    std::printf("medians of %d runs of each program, interleaved at random, each run from a "
                "copy in %s\n",
                runs, dir.c_str());
    table t(programs);
    benchmark::RunSpecifiedBenchmarks(&t);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return any_failed ? 1 : 0;
}
