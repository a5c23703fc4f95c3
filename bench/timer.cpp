// Times whole-process runs of several commands side by side.
//
//   bench_timer REPS -- OUT PROGRAM ARG... [-- OUT PROGRAM ARG...]...
//
// Each command runs with its standard output sent to OUT (created or
// emptied before every run) and its standard error to /dev/null. After one
// untimed run of each command (which also brings the files into the page
// cache), the commands take turns REPS times, so that a disturbance of the
// machine falls on all of them alike. For each command one line is printed:
//
//   MEDIAN_MS MIN_MS MAX_RSS_KIB EXIT_STATUS
//
// the wall time from fork to the end of the process, the largest peak
// resident set over the timed runs, and the exit status of the first run
// that failed (0 when none did).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct command {
    const char* out;
    std::vector<char*> argv; // null-terminated
    std::vector<double> ms;
    long max_rss_kib = 0;
    int status = 0;
};

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

// Runs `c` once; returns its wall time and notes its peak memory and status.
double run(command& c) {
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        int out = open(c.out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int null = open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0)
            _exit(126);
        (void)close(out);
        (void)close(null);
        execvp(c.argv[0], c.argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            fail("wait4");
    }
    double ms = now_ms() - start;
    c.max_rss_kib = std::max(c.max_rss_kib, usage.ru_maxrss);
    // The first failure of any run is the one reported.
    if (c.status == 0)
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void usage() {
    std::fputs("usage: bench_timer REPS -- OUT PROGRAM ARG... [-- OUT PROGRAM ARG...]...\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        usage();
    int reps = std::atoi(argv[1]);
    if (reps < 1 || std::string_view(argv[2]) != "--")
        usage();
    std::vector<command> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            if (i + 2 >= argc)
                usage();
            commands.push_back({});
            commands.back().out = argv[++i];
            continue;
        }
        commands.back().argv.push_back(argv[i]);
    }
    for (command& c : commands) {
        if (c.argv.empty())
            usage();
        c.argv.push_back(nullptr);
        run(c);
        c.max_rss_kib = 0;
    }
    for (int r = 0; r < reps; ++r) {
        for (command& c : commands)
            c.ms.push_back(run(c));
    }
    for (const command& c : commands) {
        std::printf("%.3f %.3f %ld %d\n", median(c.ms), *std::min_element(c.ms.begin(), c.ms.end()),
                    c.max_rss_kib, c.status);
    }
    return 0;
}
