// The cost of the service's trace markers: with tracing off a marker must cost one check, set
// beside the floor of one load and test of a shared word; with tracing on, one marker written
// to the marker file (here on a memory file system where there is one).

#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include <oxa_host/Paths.h>
#include <utils/Trace.h>

#include "PrivateDirs.h"

namespace {

// A device root of this process's own, with its marker file, on a memory file system where
// there is one: the bench never marks into a user's device. It goes at the exit.
struct TraceDevice {
    std::unique_ptr<oxa_test::PrivateDirs> dirs;
    std::string marker;  // the marker file's path
};

const TraceDevice& traceDevice() {
    static const TraceDevice sDevice = [] {
        TraceDevice device;
        device.dirs = std::make_unique<oxa_test::PrivateDirs>(
                "oxa-trace-bench", oxa_test::abortOnFailure,
                access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
        device.marker = device.dirs->device(device.dirs->makeTraceMarker());
        return device;
    }();
    return sDevice;
}

// Sets the tags as the property gives them, and reads them again.
void setTags(const char* mask) {
    traceDevice().dirs->writeFile(oxa_host::kPropertyFile,
                                  std::string("debug.atrace.tags.enableflags=") + mask + "\n");
    atrace_update_tags();
}

std::atomic<uint64_t> sFloorWord{0};

// The floor: one acquire load of a shared word and one test, as any "is it on" check costs.
void BM_TraceCheckFloor(benchmark::State& state) {
    for (auto _ : state) {
        if (sFloorWord.load(std::memory_order_acquire) & ATRACE_TAG_GRAPHICS) {
            benchmark::DoNotOptimize(sFloorWord);
        }
    }
}
BENCHMARK(BM_TraceCheckFloor);

void BM_TraceIntOff(benchmark::State& state) {
    setTags("0");
    int32_t value = 0;
    for (auto _ : state) ATRACE_INT("oxa GPU utilization", value++);
}
BENCHMARK(BM_TraceIntOff);

void BM_TraceNameOff(benchmark::State& state) {
    setTags("0");
    for (auto _ : state) {
        ATRACE_NAME("oxa 1");
    }
}
BENCHMARK(BM_TraceNameOff);

// Another category on: the service's own stays one check.
void BM_TraceIntOtherTagOn(benchmark::State& state) {
    setTags("4");
    int32_t value = 0;
    for (auto _ : state) ATRACE_INT("oxa GPU utilization", value++);
}
BENCHMARK(BM_TraceIntOtherTagOn);

void BM_TraceIntOn(benchmark::State& state) {
    setTags("2");
    int32_t value = 0;
    for (auto _ : state) ATRACE_INT("oxa GPU utilization", value++);
    // The marker file grows by a line per iteration: start the next run afresh.
    truncate(traceDevice().marker.c_str(), 0);
    setTags("0");
}
BENCHMARK(BM_TraceIntOn);

}  // namespace
