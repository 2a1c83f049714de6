/*
 * Holds the process-wide state that fuzz targets share and the checks that stop a run.
 * usePrivateDirs fills sDirs once and registers its removal at exit; the path functions and
 * writeDeviceFile read it, so it has to run before them. A list from openDescriptors serves as the
 * baseline that expectDescriptors later compares with. Broken checks end in fail, which prints to
 * stderr and aborts, so callers need no error path.
 */
#include "FuzzEnv.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include <log/log_sink.h>

#include "PrivateDirs.h"
#include "ProcFiles.h"

namespace oxa_fuzz {

namespace {

// Made once and never freed before the exit, when removePrivateDirs takes the folders.
oxa_test::PrivateDirs* sDirs = nullptr;
// Gives deviceRoot and binderDir something lasting to return by reference while sDirs is still
// null.
const std::string sNone;

void failWith(const std::string& message) { fail("%s", message.c_str()); }

std::string describe(int fd) {
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminator, so one byte of the zeroed buffer is held back to end the
    // string.
    if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) return "(closed)";
    return target;
}

void removePrivateDirs() {
    delete sDirs;
    sDirs = nullptr;
}

}  // namespace

void usePrivateDirs() {
    if (sDirs != nullptr) return;
    try {
        sDirs = new oxa_test::PrivateDirs("oxa-fuzz", failWith);
    } catch (const std::exception& e) {
        fail("%s", e.what());
    }
    // The targets that serve a socket of their own bind it there themselves.
    std::string error;
    if (!oxa_test::makeDirectory(sDirs->binderDir(), 0700, &error)) fail("%s", error.c_str());
    (void)atexit(removePrivateDirs);
}

const std::string& deviceRoot() { return sDirs != nullptr ? sDirs->deviceRoot() : sNone; }
const std::string& binderDir() { return sDirs != nullptr ? sDirs->binderDir() : sNone; }
std::string devicePath(const std::string& relative) { return deviceRoot() + "/" + relative; }

void writeDeviceFile(const std::string& relative, const std::string& content) {
    const std::string path = devicePath(relative);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("open %s: %s", path.c_str(), strerror(errno));
    const ssize_t n = write(fd, content.data(), content.size());
    close(fd);
    if (n != ssize_t(content.size())) fail("write %s: %s", path.c_str(), strerror(errno));
}

void quietLog() {
    static bool sDone = false;
    if (sDone) return;
    sDone = true;
    const char* keep = getenv("OXA_FUZZ_LOG");
    if (keep != nullptr && strcmp(keep, "1") == 0) return;
    oxa_log_set_sink([](void*, int, const char*, const char*) {}, nullptr);
}

int spareDescriptor() {
    // Opened on the first call only, and the same number is returned from then on. Make that first
    // call before taking a baseline list, or expectDescriptors reports this descriptor as left
    // open.
    static const int sFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (sFd < 0) fail("open /dev/null: %s", strerror(errno));
    return sFd;
}

std::vector<int> openDescriptors() {
    std::vector<int> fds = oxa_test::descriptorsOf(getpid());
    if (fds.empty()) fail("cannot list /proc/self/fd");
    return fds;
}

void expectDescriptors(const std::vector<int>& expected, const char* what) {
    const std::vector<int> now = openDescriptors();
    // Both lists must be in ascending order, for this comparison and for the binary searches
    // below. With {0,1,2,5} expected and {0,1,2,6} found, 6 is printed as left open and 5 as
    // closed, although both counts in the final message are 4.
    if (now == expected) return;
    for (int fd : now) {
        if (!std::binary_search(expected.begin(), expected.end(), fd)) {
            (void)fprintf(stderr, "oxa-fuzz: %s: left open: %d -> %s\n", what, fd,
                          describe(fd).c_str());
        }
    }
    for (int fd : expected) {
        if (!std::binary_search(now.begin(), now.end(), fd)) {
            (void)fprintf(stderr, "oxa-fuzz: %s: closed by someone else: %d\n", what, fd);
        }
    }
    fail("%s: %zu descriptors open, expected %zu", what, now.size(), expected.size());
}

bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

void listThreads() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (struct dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string comm, call;
        // One loop body reads both files; the address of the string being filled picks the path. A
        // file that cannot be read leaves its string empty, and the thread is still listed.
        for (auto* item : {&comm, &call}) {
            const std::string path = base + (item == &comm ? "/comm" : "/syscall");
            FILE* f = fopen(path.c_str(), "re");
            char line[256] = {};
            if (f != nullptr) {
                if (fgets(line, sizeof(line), f) == nullptr) line[0] = '\0';
                (void)fclose(f);
            }
            *item = line;
            if (!item->empty() && item->back() == '\n') item->pop_back();
        }
        (void)fprintf(stderr, "oxa-fuzz: thread %s (%s): syscall %s\n", entry->d_name, comm.c_str(),
                      call.c_str());
    }
    closedir(tasks);
}

void fail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    (void)fputs("oxa-fuzz: ", stderr);
    (void)vfprintf(stderr, fmt, args);
    (void)fputc('\n', stderr);
    va_end(args);
    // abort runs no atexit handlers, so removePrivateDirs is not called on this path.
    abort();
}

}  // namespace oxa_fuzz
