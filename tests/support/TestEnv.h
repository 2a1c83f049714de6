// Test support: a private service directory and device root per test, captured log lines,
// and waiting for something another thread or process does.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace oxa_test {

// Makes fresh temporary OXA_BINDER_DIR and OXA_DEVICE_ROOT (with sim/ and d/kel/hal/), sets
// both variables for this process and its children, and removes the trees when it goes.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    const std::string& binderDir() const { return mBinderDir; }
    const std::string& deviceRoot() const { return mDeviceRoot; }
    // A path under the device root.
    std::string device(const std::string& relative) const;

    // Replaces the file whole (see replaceFile).
    void writeFile(const std::string& relative, const std::string& content) const;
    std::string readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    std::vector<std::string> readLines(const std::string& relative) const;
    // The texts of a timestamped log of the simulated device (sim/kel_events.log,
    // sim/qmo_calls.log): each line without its "<seconds>.<microseconds> " prefix. A line
    // without that prefix fails the current test.
    std::vector<std::string> readLogTexts(const std::string& relative) const;
    void removeFile(const std::string& relative) const;
    // Makes the kernel's trace-marker file under the device root, empty, with its folders, as
    // a capture does; returns its path relative to the root.
    std::string makeTraceMarker() const;

private:
    std::string mBase;
    std::string mBinderDir;
    std::string mDeviceRoot;
};

// Replaces the file at `path` with `content`: written beside under a name no other writer
// uses, then renamed over it, so a reader (a sampling thread, another process) sees the old
// content or the new, never an empty or half-written file. A failure fails the current test.
void replaceFile(const std::string& path, const std::string& content);

// Makes the directory `path` with exactly `mode` (a chmod after mkdir, which the umask would
// narrow). A failure fails the current test.
void makeDirectory(const std::string& path, mode_t mode);

struct LogLine {
    int priority;
    std::string tag;  // empty for a null tag
    std::string text;
};

// Captures every log line of this process while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Texts only, optionally those of one tag.
    std::vector<std::string> texts() const;
    std::vector<std::string> texts(const std::string& tag) const;
    bool contains(const std::string& text) const;
    void clear();

private:
    static void sink(void* self, int prio, const char* tag, const char* text);
    mutable std::mutex mLock;
    std::vector<LogLine> mLines;
};

// Polls `done` until it is true or `timeout` has passed; returns its last answer.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Hands `write` the descriptor of a fresh temporary file and returns what it wrote there.
std::string captureFd(const std::function<void(int fd)>& write);

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oxa_test
