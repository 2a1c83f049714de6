// Test support, GoogleTest's side: a private service directory and device root per test whose
// failures fail the test, captured log lines, and waiting for something another thread or
// process does.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PrivateDirs.h"

namespace oxa_test {

// A test's own service directory and device root (see PrivateDirs): a failure of its file
// helpers fails the current test, which goes on.
class TestEnv : public PrivateDirs {
public:
    TestEnv();
};

// replaceFile and makeDirectory of PrivateDirs.h; a failure fails the current test.
void replaceFile(const std::string& path, const std::string& content);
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
