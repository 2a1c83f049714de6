/*
 * Turns failures of the file helpers into failures of the running test, collects log lines, and
 * offers small tools for waiting, capturing what goes to a descriptor, and formatting. LogCapture
 * registers a static function with itself as context; lines arrive there under mLock, and its
 * readers search copies of the list.
 */
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <log/log_sink.h>

#include <stdarg.h>
#include <stdio.h>

#include <stdexcept>
#include <thread>

namespace oxa_test {

namespace {

void failTest(const std::string& message) { ADD_FAILURE() << message; }

}  // namespace

TestEnv::TestEnv() : PrivateDirs("oxa-test", failTest) {}

void replaceFile(const std::string& path, const std::string& content) {
    std::string error;
    if (!replaceFile(path, content, &error)) failTest(error);
}

void makeDirectory(const std::string& path, mode_t mode) {
    std::string error;
    if (!makeDirectory(path, mode, &error)) failTest(error);
}

LogCapture::LogCapture() { oxa_log_set_sink(&LogCapture::sink, this); }

// The log sink holds a raw pointer to this object, so it is replaced before the members go. An
// earlier capture's sink is not put back, so keep one LogCapture alive at a time.
LogCapture::~LogCapture() { oxa_log_set_sink(nullptr, nullptr); }

void LogCapture::sink(void* self, int prio, const char* tag, const char* text) {
    LogCapture* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mLock);
    capture->mLines.push_back({prio, tag ? tag : "", text});
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLines;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    // The loop runs over lines()'s copy, so mLock is already free while it works.
    for (const LogLine& l : lines()) out.push_back(l.text);
    return out;
}

std::vector<std::string> LogCapture::texts(const std::string& tag) const {
    std::vector<std::string> out;
    for (const LogLine& l : lines()) {
        if (l.tag == tag) out.push_back(l.text);
    }
    return out;
}

bool LogCapture::contains(const std::string& text) const {
    for (const LogLine& l : lines()) {
        if (l.text == text) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mLines.clear();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Asks once more at the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string captureFd(const std::function<void(int fd)>& write) {
    FILE* file = tmpfile();
    if (!file) throw std::runtime_error("tmpfile failed");
    write(fileno(file));
    // The descriptor and the stream share one file offset, which the writing moved to the end.
    rewind(file);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0) text.append(buf, n);
    (void)fclose(file);
    return text;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 1023 characters and the terminator.
    char buf[1024];
    (void)vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace oxa_test
