// The cost of one log line as the service writes it: formatted in logcat's threadtime form and
// written to stderr, here redirected to /dev/null or to a pipe that a thread drains.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <log/log.h>

namespace {

// Logs one line per iteration with stderr on `fd`.
void logLines(benchmark::State& state, int fd) {
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    int i = 0;
    for (auto _ : state) {
        __android_log_print(ANDROID_LOG_DEBUG, "OxaService", "sendAppInfo source=%d state=%d", 1,
                            i++);
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
}

void BM_LogLineToDevNull(benchmark::State& state) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    logLines(state, null);
    close(null);
}
BENCHMARK(BM_LogLineToDevNull);

// The floor: one bare write of a line of the same length.
void BM_BareWriteToDevNull(benchmark::State& state) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char line[] =
            "12-22 21:50:08.123  1234  1234 D OxaService: sendAppInfo source=1 state=9\n";
    for (auto _ : state) benchmark::DoNotOptimize(write(null, line, sizeof(line) - 1));
    close(null);
}
BENCHMARK(BM_BareWriteToDevNull);

void BM_LogLineToDrainedPipe(benchmark::State& state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::thread drain([fd = fds[0]] {
        char buf[65536];
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
    });
    logLines(state, fds[1]);
    close(fds[1]);
    drain.join();
    close(fds[0]);
}
BENCHMARK(BM_LogLineToDrainedPipe);

}  // namespace

BENCHMARK_MAIN();
