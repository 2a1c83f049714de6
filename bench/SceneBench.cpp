// Costs on the paths every reported event takes: classifying an unchanged verdict, and the
// foreground check against a full launch memory (a binary search in 10241 sorted names).

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include <log/log_sink.h>
#include <utils/String16.h>

#include "ForegroundMemory.h"
#include "SceneKnowledgeReceiver.h"

using namespace android;

namespace {

void fillLaunchMemory(size_t entries) {
    for (size_t i = sPackageHash.size(); i < entries; ++i) {
        char name[48];
        snprintf(name, sizeof(name), "com.vendor.app%05zu", i);
        rememberPackage(String16(name), 0, 1);
    }
}

// An unchanged verdict takes two uncontended lock passes and no system call.
void BM_UpdateStateUnchangedVerdict(benchmark::State& state) {
    SceneKnowledgeReceiver receiver;
    for (auto _ : state) {
        benchmark::DoNotOptimize(receiver.updateState(WAKELOCK, ACQUIRE));
    }
}
BENCHMARK(BM_UpdateStateUnchangedVerdict);

// Switching between two remembered packages: each change looks the newcomer up.
void BM_CheckForegroundFullLaunchMemory(benchmark::State& state) {
    fillLaunchMemory(size_t(state.range(0)));
    SceneKnowledgeReceiver receiver;
    const String16 a("com.vendor.app00017"), b("com.vendor.app09999");
    bool flip = false;
    for (auto _ : state) {
        receiver.checkForeground(flip ? a : b);
        flip = !flip;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckForegroundFullLaunchMemory)->Arg(16)->Arg(1024)->Arg(10241)->Complexity();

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
