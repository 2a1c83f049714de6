#include "TestEnv.h"

#include "common/DeviceDefaults.h"

#include <gtest/gtest.h>
#include <log/log_sink.h>
#include <oxa_host/Paths.h>

#include <errno.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace oxa_test {

namespace {

// Best effort: a failed entry must not stop the walk, or everything after it stays behind.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    (void)remove(path);
    return 0;
}

bool isDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The length of "<seconds>.<six digits> " at the start of `line`, or 0 when it has none.
size_t timestampLength(const std::string& line) {
    const size_t dot = line.find('.');
    const bool stamped = dot != std::string::npos && isDigits(line, 0, dot) &&
                         line.size() > dot + 7 && isDigits(line, dot + 1, dot + 7) &&
                         line[dot + 7] == ' ';
    return stamped ? dot + 8 : 0;
}

}  // namespace

void replaceFile(const std::string& path, const std::string& content) {
    static std::atomic<unsigned> sSerial{0};
    const std::string temporary =
            path + ".new." + std::to_string(getpid()) + "." + std::to_string(sSerial.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        EXPECT_TRUE(out) << "cannot write " << temporary;
    }
    EXPECT_EQ(0, rename(temporary.c_str(), path.c_str()))
            << "cannot rename " << temporary << " to " << path << ": " << strerror(errno);
}

void makeDirectory(const std::string& path, mode_t mode) {
    EXPECT_TRUE(mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0)
            << "cannot make " << path << ": " << strerror(errno);
}

TestEnv::TestEnv() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oxa-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    mBase = buf.data();
    mBinderDir = mBase + "/binder";
    mDeviceRoot = mBase + "/device";
    // The device's directories as the simulated device makes them, without its files.
    std::string problem;
    if (oxa_sim::takeDeviceRoot(mDeviceRoot, &problem) != 0) throw std::runtime_error(problem);
    setenv("OXA_BINDER_DIR", mBinderDir.c_str(), 1);
    setenv("OXA_DEVICE_ROOT", mDeviceRoot.c_str(), 1);
}

TestEnv::~TestEnv() {
    // A second pass takes what a thread of the test still wrote while the first one ran.
    for (int pass = 0; pass < 2 && access(mBase.c_str(), F_OK) == 0; ++pass) {
        nftw(mBase.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    unsetenv("OXA_BINDER_DIR");
    unsetenv("OXA_DEVICE_ROOT");
}

std::string TestEnv::device(const std::string& relative) const {
    return mDeviceRoot + "/" + relative;
}

void TestEnv::writeFile(const std::string& relative, const std::string& content) const {
    replaceFile(device(relative), content);
}

std::string TestEnv::readFile(const std::string& relative) const {
    std::ifstream in(device(relative), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TestEnv::exists(const std::string& relative) const {
    return access(device(relative).c_str(), F_OK) == 0;
}

std::vector<std::string> TestEnv::readLines(const std::string& relative) const {
    std::vector<std::string> lines;
    std::ifstream in(device(relative));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> TestEnv::readLogTexts(const std::string& relative) const {
    std::vector<std::string> texts;
    for (const std::string& line : readLines(relative)) {
        const size_t length = timestampLength(line);
        EXPECT_NE(0u, length) << relative << ": line without a timestamp: " << line;
        texts.push_back(line.substr(length));
    }
    return texts;
}

void TestEnv::removeFile(const std::string& relative) const { unlink(device(relative).c_str()); }

std::string TestEnv::makeTraceMarker() const {
    std::string relative = std::string(oxa_host::kTraceMarkerPath).substr(1);
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        makeDirectory(device(relative.substr(0, slash)), 0700);
    }
    writeFile(relative, "");
    return relative;
}

LogCapture::LogCapture() { oxa_log_set_sink(&LogCapture::sink, this); }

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
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string captureFd(const std::function<void(int fd)>& write) {
    FILE* file = tmpfile();
    if (!file) throw std::runtime_error("tmpfile failed");
    write(fileno(file));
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
    char buf[1024];
    (void)vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace oxa_test
