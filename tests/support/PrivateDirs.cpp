/*
 * Gives a process its own temporary folder and the file operations that work inside it. The
 * constructor makes the folder, has the device root set up in it and then publishes the service
 * and device paths through the environment; the destructor deletes the tree and withdraws the
 * variables. The member functions take paths relative to the device root and resolve them through
 * device(). Failures of replaceFile() and makeDirectory() come back as false with a text, which
 * the members hand to mReport; a report that returns lets the member carry on.
 */
#include "PrivateDirs.h"

#include "common/DeviceDefaults.h"

#include <oxa_host/Paths.h>

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace oxa_test {

namespace {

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
    // isDigits() refuses an empty range, so a line that starts with the dot fails, and the size
    // test comes before the indexing behind it. For "12.345678 open" the dot is at 2, the six
    // digits fill 3 to 8, the space is at 9 and the result is 10.
    const bool stamped = dot != std::string::npos && isDigits(line, 0, dot) &&
                         line.size() > dot + 7 && isDigits(line, dot + 1, dot + 7) &&
                         line[dot + 7] == ' ';
    return stamped ? dot + 8 : 0;
}

}  // namespace

void abortOnFailure(const std::string& message) {
    (void)fprintf(stderr, "%s\n", message.c_str());
    abort();
}

void removeTree(const std::string& path) {
    // FTW_DEPTH visits a folder after its contents, since remove() fails on one that is not empty;
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool replaceFile(const std::string& path, const std::string& content, std::string* error) {
    static std::atomic<unsigned> sSerial{0};
    const std::string temporary =
            path + ".new." + std::to_string(getpid()) + "." + std::to_string(sSerial.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        // Closed before the test, because a full disk may show only when the buffer is flushed.
        out.close();
        if (!out) {
            *error = "cannot write " + temporary;
            return false;
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temporary + " to " + path + ": " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool makeDirectory(const std::string& path, mode_t mode, std::string* error) {
    // A directory that already exists is a failure too, and its mode is left alone.
    if (mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0) return true;
    *error = "cannot make " + path + ": " + strerror(errno);
    return false;
}

PrivateDirs::PrivateDirs(const std::string& prefix, FailureReport report, const std::string& parent)
    : mReport(std::move(report)) {
    const char* tmp = getenv("TMPDIR");
    const std::string folder = !parent.empty() ? parent : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = folder + "/" + prefix + "-XXXXXX";
    // mkdtemp() writes the name it chose over the X's, so `pattern` then holds the real path.
    if (mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
    }
    mBase = pattern;
    mBinderDir = mBase + "/binder";
    mDeviceRoot = mBase + "/device";
    std::string problem;
    if (oxa_sim::takeDeviceRoot(mDeviceRoot, &problem) != 0) {
        // A constructor that throws gets no destructor call, so the folder is removed here.
        removeTree(mBase);
        throw std::runtime_error(problem);
    }
    setenv("OXA_BINDER_DIR", mBinderDir.c_str(), 1);
    setenv("OXA_DEVICE_ROOT", mDeviceRoot.c_str(), 1);
}

PrivateDirs::~PrivateDirs() {
    // A second pass takes what a thread of the test still wrote while the first one ran.
    for (int pass = 0; pass < 2 && access(mBase.c_str(), F_OK) == 0; ++pass) removeTree(mBase);
    unsetenv("OXA_BINDER_DIR");
    unsetenv("OXA_DEVICE_ROOT");
}

std::string PrivateDirs::device(const std::string& relative) const {
    return mDeviceRoot + "/" + relative;
}

void PrivateDirs::writeFile(const std::string& relative, const std::string& content) const {
    std::string error;
    if (!replaceFile(device(relative), content, &error)) mReport(error);
}

std::string PrivateDirs::readFile(const std::string& relative) const {
    std::ifstream in(device(relative), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool PrivateDirs::exists(const std::string& relative) const {
    return access(device(relative).c_str(), F_OK) == 0;
}

std::vector<std::string> PrivateDirs::readLines(const std::string& relative) const {
    std::vector<std::string> lines;
    std::ifstream in(device(relative));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> PrivateDirs::readLogTexts(const std::string& relative) const {
    std::vector<std::string> texts;
    for (const std::string& line : readLines(relative)) {
        const size_t length = timestampLength(line);
        // When the report returns, the length of 0 keeps the whole line in the result.
        if (length == 0) mReport(relative + ": line without a timestamp: " += line);
        texts.push_back(line.substr(length));
    }
    return texts;
}

void PrivateDirs::removeFile(const std::string& relative) const {
    unlink(device(relative).c_str());
}

std::string PrivateDirs::makeTraceMarker() const {
    std::string relative = std::string(oxa_host::kTraceMarkerPath).substr(1);
    std::string error;
    // Each slash ends one parent folder: "a/b/c" makes "a", then "a/b". A folder already there is
    // reported.
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        if (!makeDirectory(device(relative.substr(0, slash)), 0700, &error)) mReport(error);
    }
    writeFile(relative, "");
    return relative;
}

}  // namespace oxa_test
