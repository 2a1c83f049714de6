// Costs on the paths every reported event takes: classifying an unchanged verdict, and the
// foreground check against a full launch memory (a binary search in 10241 sorted names); and
// the cost of remembering a package that left, which inserts into the sorted names.

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#include <log/log_sink.h>
#include <utils/String16.h>

#include "ForegroundMemory.h"
#include "SceneKnowledgeReceiver.h"
#include "SceneState.h"

using namespace android;

namespace {

String16 rememberedName(size_t i) {
    char name[48];
    (void)snprintf(name, sizeof(name), "com.vendor.app%05zu", i);
    return String16(name);
}

// Makes the launch memory hold `entries` names, the i-th being rememberedName(i).
void fillLaunchMemory(size_t entries) {
    SceneState::resetProcess();
    for (size_t i = 0; i < entries; ++i) rememberPackage(rememberedName(i), 0, 1);
}

// An unchanged verdict takes two uncontended lock passes and no system call.
void BM_UpdateStateUnchangedVerdict(benchmark::State& state) {
    SceneKnowledgeReceiver receiver;
    for (auto _ : state) {
        benchmark::DoNotOptimize(receiver.updateState(WAKELOCK, ACQUIRE));
    }
}
BENCHMARK(BM_UpdateStateUnchangedVerdict);

// Switching between a remembered package and one that is not: each change looks the newcomer
// up in a launch memory of N names, and finds it half of the time.
void BM_CheckForegroundFullLaunchMemory(benchmark::State& state) {
    const size_t entries = size_t(state.range(0));
    fillLaunchMemory(entries);
    SceneKnowledgeReceiver receiver;
    const String16 a = rememberedName(entries / 2), b("com.vendor.unknown");
    bool flip = false;
    for (auto _ : state) {
        receiver.checkForeground(flip ? a : b);
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckForegroundFullLaunchMemory)
        ->Arg(1)
        ->Arg(16)
        ->Arg(100)
        ->Arg(1000)
        ->Arg(1024)
        ->Arg(10241)
        ->Complexity();

// Remembering a package that is not in a launch memory of N names: a search and an insert at
// a spread of places. Only the insert is timed; taking the name out again keeps the memory at N.
void BM_RememberPackage(benchmark::State& state) {
    const size_t entries = size_t(state.range(0));
    fillLaunchMemory(entries);
    std::vector<String16> newcomers;
    constexpr size_t kNewcomers = 64;
    for (size_t i = 0; i < kNewcomers; ++i) {
        char name[48];
        (void)snprintf(name, sizeof(name), "com.vendor.app%05zu.new", i * entries / kNewcomers);
        newcomers.emplace_back(name);
    }
    size_t next = 0;
    for (auto _ : state) {
        const String16& name = newcomers[next];
        next = (next + 1) % kNewcomers;
        const auto start = std::chrono::steady_clock::now();
        rememberPackage(name, 0, 1);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        forgetPackage(name);
    }
}
BENCHMARK(BM_RememberPackage)->Arg(1)->Arg(100)->Arg(1000)->Arg(10241)->UseManualTime();

// The same name again: the common case for the sampling thread and every event.
void BM_CheckForegroundUnchanged(benchmark::State& state) {
    SceneKnowledgeReceiver receiver;
    const String16 name("com.vendor.game");
    receiver.checkForeground(name);
    for (auto _ : state) receiver.checkForeground(name);
}
BENCHMARK(BM_CheckForegroundUnchanged);

}  // namespace

int main(int argc, char** argv) {
    // The change lines of the foreground check would measure stderr, not the search.
    oxa_log_set_sink([](void*, int, const char*, const char*) {}, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
