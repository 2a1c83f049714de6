/*
 * Reads process state from the text files and folders under /proc. The functions open what they
 * need anew on each call and keep nothing between calls, so an answer is a snapshot that may be
 * out of date on return.
 */
#include "ProcFiles.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace oxa_test {

std::vector<int> descriptorsOf(pid_t pid) {
    const bool self = pid == getpid();
    const std::string folder = self ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    std::vector<int> fds;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return fds;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (!self || fd != dirfd(dir)) fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

size_t openDescriptors(pid_t pid) { return descriptorsOf(pid).size(); }

int threadsWaitingIn(pid_t pid, const std::string& where) {
    int n = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            // A thread that ended since the listing leaves `wchan` empty, which no non-empty
            // `where` matches.
            std::ifstream in(tasks + "/" + e->d_name + "/wchan");
            std::string wchan;
            std::getline(in, wchan);
            if (wchan.find(where) != std::string::npos) ++n;
        }
        closedir(d);
    }
    return n;
}

int64_t fileField(const std::string& path, const std::string& field) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the match, so "Vm" does not find "VmHWM:". strtoll() skips the
        // blanks after it and stops at a unit such as " kB".
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return strtoll(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

int64_t procField(pid_t pid, const std::string& file, const std::string& field) {
    return fileField("/proc/" + std::to_string(pid) + "/" + file, field);
}

}  // namespace oxa_test
