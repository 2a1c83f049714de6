// The cost of the service's trace markers: with tracing off a marker must cost one check, set
// beside the floor of one load and test of a shared word; with tracing on, one marker written
// to the marker file (here on a memory file system where there is one).

#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <oxa_host/Paths.h>
#include <utils/Trace.h>

namespace {

std::string sRoot;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string markerPath() { return sRoot + oxa_host::kTraceMarkerPath; }

void removeRoot() { nftw(sRoot.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS); }

// A device root of this process's own, with its marker file: the bench never marks into a
// user's device.
bool makeRoot() {
    if (!sRoot.empty()) return true;
    std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                          "/oxa-trace-bench-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return false;
    sRoot = pattern;
    (void)atexit(removeRoot);
    setenv("OXA_DEVICE_ROOT", sRoot.c_str(), 1);
    const std::string path = markerPath();
    for (size_t slash = path.find('/', sRoot.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    FILE* marker = fopen(path.c_str(), "w");
    if (marker == nullptr) return false;
    (void)fclose(marker);
    return true;
}

// Sets the tags as the property gives them, and reads them again.
bool setTags(benchmark::State& state, const char* mask) {
    FILE* prop = makeRoot() ? fopen((sRoot + "/default.prop").c_str(), "w") : nullptr;
    if (prop == nullptr) {
        state.SkipWithError("cannot make the bench's device root");
        return false;
    }
    (void)fprintf(prop, "debug.atrace.tags.enableflags=%s\n", mask);
    if (fclose(prop) != 0) {
        state.SkipWithError("cannot write the bench's default.prop");
        return false;
    }
    atrace_update_tags();
    return true;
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
    if (!setTags(state, "0")) return;
    int32_t value = 0;
    for (auto _ : state) ATRACE_INT("oxa GPU utilization", value++);
}
BENCHMARK(BM_TraceIntOff);

void BM_TraceNameOff(benchmark::State& state) {
    if (!setTags(state, "0")) return;
    for (auto _ : state) {
        ATRACE_NAME("oxa 1");
    }
}
BENCHMARK(BM_TraceNameOff);

// Another category on: the service's own stays one check.
void BM_TraceIntOtherTagOn(benchmark::State& state) {
    if (!setTags(state, "4")) return;
    int32_t value = 0;
    for (auto _ : state) ATRACE_INT("oxa GPU utilization", value++);
}
BENCHMARK(BM_TraceIntOtherTagOn);

void BM_TraceIntOn(benchmark::State& state) {
    if (!setTags(state, "2")) return;
    int32_t value = 0;
    for (auto _ : state) ATRACE_INT("oxa GPU utilization", value++);
    // The marker file grows by a line per iteration: start the next run afresh.
    truncate(markerPath().c_str(), 0);
    setTags(state, "0");
}
BENCHMARK(BM_TraceIntOn);

}  // namespace
