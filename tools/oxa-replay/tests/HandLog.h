// Hand-made service logs in logcat's threadtime format, for the replay's tests.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "LogLines.h"
#include "LogcatLine.h"

namespace oxa_replay_test {

constexpr int32_t kServicePid = 4242;
constexpr int32_t kMainTid = 4242;
constexpr int32_t kSamplingTid = 4244;
constexpr int32_t kBinderTid = 4250;
// 2026-12-22 10:00:00 UTC: the clock of every hand-made log starts here.
constexpr int64_t kOriginMs = 1797933600000LL;
constexpr int kYear = 2026;

class HandLog {
public:
    explicit HandLog(int64_t originMs = kOriginMs) : mOriginMs(originMs) {}

    // One line `ms` after the origin.
    HandLog& line(int64_t ms, int32_t tid, const std::string& text,
                  const std::string& tag = OXA_LOG_TAG, int32_t pid = kServicePid,
                  char priority = 'D');
    HandLog& raw(const std::string& text) {
        mText += text + "\n";
        return *this;
    }
    // The usual start: a service constructed, the sampling thread's first foreground check.
    HandLog& start(const std::string& foreground);
    HandLog& sample(int64_t ms, uint32_t util, const char* state, uint32_t threshold = 17);
    // An event from the binder thread; for an audio track with its caller line.
    HandLog& event(int64_t ms, const std::string& source, const std::string& state, int32_t pid,
                   const std::string& caller = "");
    HandLog& foreground(int64_t ms, int32_t tid, const std::string& from, const std::string& to);
    const std::string& text() const { return mText; }

private:
    int64_t mOriginMs;
    std::string mText;
};

// A text of the service's log, by its format in LogLines.h.
inline std::string serviceText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string serviceText(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    std::string text(size_t(vsnprintf(nullptr, 0, format, args)) + 1, '\0');
    va_end(args);
    (void)vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

inline HandLog& HandLog::line(int64_t ms, int32_t tid, const std::string& text,
                              const std::string& tag, int32_t pid, char priority) {
    mText += oxa_replay::threadtimeLine(mOriginMs + ms, pid, tid, priority, tag, text) + "\n";
    return *this;
}

inline HandLog& HandLog::start(const std::string& foreground) {
    line(0, kMainTid, serviceText(OXA_LINE_SERVICE_START, "sim8450", 1.2));
    line(0, kMainTid, serviceText(OXA_LINE_SAMPLER_TID, int(kMainTid)));
    line(0, kSamplingTid, OXA_LINE_SAMPLER_STARTING);
    return this->foreground(1, kSamplingTid, "", foreground);
}

inline HandLog& HandLog::sample(int64_t ms, uint32_t util, const char* state, uint32_t threshold) {
    return line(ms, kSamplingTid,
                serviceText(OXA_LINE_GPU_SAMPLE, int(util), int(threshold), state));
}

inline HandLog& HandLog::event(int64_t ms, const std::string& source, const std::string& state,
                               int32_t pid, const std::string& caller) {
    line(ms, kBinderTid, serviceText(OXA_LINE_EVENT, source.c_str(), state.c_str(), int(pid)));
    if (!caller.empty())
        line(ms, kBinderTid, serviceText(OXA_LINE_CALLER, caller.c_str(), int(pid)));
    return *this;
}

inline HandLog& HandLog::foreground(int64_t ms, int32_t tid, const std::string& from,
                                    const std::string& to) {
    return line(ms, tid, serviceText(OXA_LINE_FOREGROUND_CHANGED, from.c_str(), to.c_str()));
}

// A game from 200 ms (an audio track under a high GPU) to 500 ms (two low samples).
inline HandLog gameScene(int64_t originMs = kOriginMs) {
    HandLog log(originMs);
    log.start("com.game")
            .sample(100, 85, "HIGH")
            .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "com.game")
            .sample(300, 85, "HIGH")
            .sample(400, 5, "HIGH")
            .sample(500, 5, "LOW");
    return log;
}

}  // namespace oxa_replay_test
