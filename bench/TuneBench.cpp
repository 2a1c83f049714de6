// The costs behind oxa-tune: the CPU time of one sampling cycle, which prices a sampling
// interval in its scores (oxa-tune reads BM_SamplingCycle from this program's JSON), and the
// wall time of a whole sweep, every rule of the service's table x 18 thresholds x 5 intervals
// (oxa-tune's default grid), over a library of labelled sessions, on every core this may use.
//
// The cycle is the service's own: a real OrvexaService on a simulated device in a private
// root, sampling every millisecond (a real pause and wake-up each time) with debug mode off;
// the process's CPU time over a stretch, divided by the cycles that ran in it. The main
// thread only sleeps meanwhile.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <log/log_sink.h>
#include <sim/DevicePaths.h>
#include <utils/StrongPointer.h>

#include "LogLines.h"
#include "LogcatLine.h"
#include "OrvexaService.h"
#include "PrivateDirs.h"
#include "RuleTable.h"
#include "Session.h"
#include "Sweep.h"

namespace {

using namespace std::chrono_literals;

// 2026-12-22 10:00:00 UTC: where the generated sessions' clocks start.
constexpr int64_t kOriginMs = 1797933600000LL;
constexpr size_t kSessions = 10;
constexpr int64_t kSessionMs = 10 * 60 * 1000;

double processCpuSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void BM_SamplingCycle(benchmark::State& state) {
    const oxa_test::PrivateDirs root("oxa-tune-bench");
    root.writeFile(oxa_sim::kGpuUtilization, "40\n");
    root.writeFile(oxa_sim::kForegroundPackage, "com.vendor.game\n");
    android::sp<android::OrvexaService> service = new android::OrvexaService();
    service->setSamplingInterval(1);
    std::this_thread::sleep_for(100ms);  // past the first cycles and their one-off costs
    for (auto _ : state) {
        const uint64_t cycles = service->samplingCycles();
        const double cpu = processCpuSeconds();
        std::this_thread::sleep_for(300ms);
        const uint64_t ran = service->samplingCycles() - cycles;
        state.SetIterationTime(ran > 0 ? (processCpuSeconds() - cpu) / double(ran) : 1.0);
    }
    // The sampling thread runs for the life of the process, as in the service: its root goes
    // now, so the thread is left to pause for good rather than query a device that is gone.
    service->setSamplingInterval(UINT32_MAX);
}
BENCHMARK(BM_SamplingCycle)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

// A session of ten minutes: games and other applications in turns of 40 to 110 s, a noisy
// GPU (a fixed seed), audio in games and in some others, HWC telling the game scene.
// One line of the service's log text, from the service's own format.
std::string logText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string logText(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    (void)vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

void writeSession(const std::string& dir, unsigned seed) {
    mkdir(dir.c_str(), 0700);
    unsigned rng = seed * 2654435761u + 1;
    auto next = [&rng](unsigned n) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 16) % n;
    };
    std::string log, labels, gpu;
    auto line = [&log](int64_t ms, int tid, const std::string& text) {
        log += oxa_replay::threadtimeLine(kOriginMs + ms, 4242, tid, 'D', OXA_LOG_TAG, text) + "\n";
    };
    line(0, 4242, logText(OXA_LINE_SERVICE_START, "sim8450", 1.20));
    line(0, 4244, OXA_LINE_SAMPLER_STARTING);
    std::string foreground = "";
    int64_t t = 0;
    bool game = false;
    int pid = 1000;
    while (t < kSessionMs) {
        const int64_t end = std::min(kSessionMs, t + 40000 + int64_t(next(70)) * 1000);
        const std::string package = game ? "com.vendor.game" + std::to_string(pid)
                                         : "com.vendor.app" + std::to_string(pid);
        line(t + 1, 4244,
             logText(OXA_LINE_FOREGROUND_CHANGED, foreground.c_str(), package.c_str()));
        foreground = package;
        labels += oxa_replay::clockText(kOriginMs + t) + " " +
                  oxa_replay::clockText(kOriginMs + end) + (game ? " game " : " non-game ") +
                  package + "\n";
        const unsigned base = game ? 45 + next(40) : 5 + next(30);
        const bool audio = game || next(3) == 0;
        for (int64_t ms = t; ms < end; ms += 200) {
            const unsigned noise = next(25);
            const unsigned util = std::min(100u, base + noise > 12 ? base + noise - 12 : 0);
            gpu += oxa_replay::clockText(kOriginMs + ms) + " " + std::to_string(util) + "\n";
            if ((ms - t) % 1000 == 0) {
                line(ms + 2, 4244, logText(OXA_LINE_GPU_SAMPLE, int(util), 17, "LOW"));
            }
            if (ms == t + 1400 && audio) {
                line(ms, 4250, logText(OXA_LINE_EVENT, "AUDIOTRACK", "CONSTRUCT", pid));
                line(ms, 4250, logText(OXA_LINE_CALLER, package.c_str(), pid));
            }
            if (ms == t + 800) {
                line(ms, 4251,
                     logText(OXA_LINE_EVENT, "HWC", game ? "GAME_SCENE" : "OTHER_SCENE", 900));
            }
        }
        t = end;
        game = !game;
        ++pid;
    }
    writeText(dir + "/service.log", log);
    writeText(dir + "/labels.txt", labels);
    writeText(dir + "/gpu.txt", gpu);
}

void BM_TuneSweep(benchmark::State& state) {
    oxa_log_set_sink([](void*, int, const char*, const char*) {}, nullptr);
    const oxa_test::PrivateDirs dir("oxa-tune-bench");
    std::vector<oxa_tune::Session> sessions(kSessions);
    for (size_t i = 0; i < kSessions; ++i) {
        const std::string path = dir.folder() + "/s" + std::to_string(i);
        writeSession(path, unsigned(i));
        std::string error;
        if (!oxa_tune::loadSession(path, 0, &sessions[i], &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    oxa_tune::Grid grid{oxa_tune::tableRules(), {}, {100, 250, 500, 1000, 2000}};
    for (uint32_t t = 5; t <= 90; t += 5) grid.thresholds.push_back(t);
    cpu_set_t cores;
    const unsigned jobs =
            sched_getaffinity(0, sizeof(cores), &cores) == 0 ? unsigned(CPU_COUNT(&cores)) : 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        oxa_tune::Sweep sweep(sessions, grid, 10000);
        std::string error;
        if (!sweep.run(jobs, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["replays"] = double(sweep.replays());
    }
    state.counters["sessions"] = double(kSessions);
    state.counters["session_minutes"] = double(kSessions * kSessionMs) / 60000.0;
    state.counters["workers"] = double(jobs);
}
BENCHMARK(BM_TuneSweep)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    oxa_log_set_sink([](void*, int, const char*, const char*) {}, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The sampling thread never ends, as in the service: leave without waiting for it.
    (void)fflush(nullptr);
    _exit(0);
}
