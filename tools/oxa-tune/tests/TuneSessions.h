// Small labelled sessions written by hand for oxa-tune's tests: a folder with the log, the
// labels and, when given, the GPU trace, under the test's own device root.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HandLog.h"
#include "LogcatLine.h"

namespace oxa_tune_test {

using oxa_replay_test::HandLog;
using oxa_replay_test::kOriginMs;

// "12-22 10:00:20.000" for `ms` after the hand logs' origin.
inline std::string at(int64_t ms) { return oxa_replay::clockText(kOriginMs + ms); }

inline std::string label(int64_t from, int64_t to, const std::string& what) {
    return at(from) + " " + at(to) + " " + what + "\n";
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Makes `dir` with service.log, labels.txt and, unless `gpu` is empty, gpu.txt.
inline std::string writeSession(const std::string& dir, const std::string& log,
                                const std::string& labels, const std::string& gpu = "") {
    mkdir(dir.c_str(), 0700);
    writeText(dir + "/service.log", log);
    writeText(dir + "/labels.txt", labels);
    if (!gpu.empty()) writeText(dir + "/gpu.txt", gpu);
    return dir;
}

// A line of the log at a time of its own, written in time order among the samples.
struct Step {
    int64_t ms;
    std::function<void(HandLog&, int64_t)> write;
};

inline Step audioTrack(int64_t ms, const char* state = "CONSTRUCT") {
    return Step{ms, [state](HandLog& log, int64_t t) {
                    log.event(t, "AUDIOTRACK", state, 777, "com.quorvel.game");
                }};
}
inline Step hwc(int64_t ms, const char* state) {
    return Step{ms, [state](HandLog& log, int64_t t) { log.event(t, "HWC", state, 778); }};
}
inline Step serviceLine(int64_t ms, const std::string& text) {
    return Step{ms, [text](HandLog& log, int64_t t) {
                    log.line(t, oxa_replay_test::kBinderTid, text);
                }};
}

// A minute of a game in the foreground all along, sampled every second at k * 1000 + 500 ms
// (the last at 59500) with the utilization `gpu(ms)`, and the `steps` (in time order) among
// the samples.
inline std::string minuteLog(const std::function<uint32_t(int64_t)>& gpu,
                             const std::vector<Step>& steps) {
    HandLog log;
    log.start("com.quorvel.game");
    size_t next = 0;
    for (int64_t ms = 500; ms < 60000; ms += 1000) {
        for (; next < steps.size() && steps[next].ms < ms; ++next)
            steps[next].write(log, steps[next].ms);
        const uint32_t util = gpu(ms);
        log.sample(ms, util, util > 17 ? "HIGH" : "LOW");
    }
    for (; next < steps.size(); ++next) steps[next].write(log, steps[next].ms);
    return log.text();
}

// Writes a session of a minute of three apps, sampled every second with a busy GPU, under rule 3
// (audio):
//  - 0 to 20 s, a streamed game that plays no audio of its own: judged non-game all along;
//  - 20 to 40 s, a video app with audio: judged game all along;
//  - 40 to 60 s, a game whose audio starts at 42 s: wrong for its first 2 s only, the edge a
//    right setting shows too, so no override.
inline std::string writeThreeApps(const std::string& dir) {
    HandLog log;
    log.start("com.quorvel.stream");
    for (int64_t ms = 500; ms < 60000; ms += 1000) {
        if (ms == 20500) {
            log.foreground(20000, oxa_replay_test::kSamplingTid, "com.quorvel.stream",
                           "com.quorvel.video");
            log.event(20100, "AUDIOTRACK", "CONSTRUCT", 801, "com.quorvel.video");
        }
        if (ms == 40500) {
            log.foreground(40000, oxa_replay_test::kSamplingTid, "com.quorvel.video",
                           "com.quorvel.edge");
        }
        if (ms == 42500) log.event(42000, "AUDIOTRACK", "CONSTRUCT", 802, "com.quorvel.edge");
        log.sample(ms, 85, "HIGH");
    }
    return writeSession(dir, log.text(),
                        label(0, 20000, "game com.quorvel.stream") +
                                label(20000, 40000, "non-game com.quorvel.video") +
                                label(40000, 59500, "game com.quorvel.edge"));
}

}  // namespace oxa_tune_test
