#include "common/EventLog.h"

#include "common/DeviceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace oxa_sim {

namespace {

int openLog(const DeviceFile& log) {
    return openDeviceFile(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

// One write per line: with O_APPEND the kernel places each write whole at the end of the file.
int writeLine(int fd, const std::string& text) {
    const std::string line = timestampNow() + " " + text + "\n";
    return writeWhole(fd, line.data(), line.size());
}

}  // namespace

std::string timestampNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char text[32];
    snprintf(text, sizeof(text), "%lld.%06ld", static_cast<long long>(now.tv_sec),
             static_cast<long>(now.tv_nsec / 1000));
    return text;
}

std::string printable(const char* data, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char escape[5];
                    snprintf(escape, sizeof(escape), "\\x%02x", c);
                    out += escape;
                }
        }
    }
    return out;
}

int appendLine(const DeviceFile& log, const std::string& text) {
    int fd = openLog(log);
    if (fd < 0) return fd;
    int result = writeLine(fd, text);
    if (close(fd) != 0 && result == 0) result = -errno;
    return result;
}

size_t appendLines(const DeviceFile& log, const std::vector<std::string>& texts, const char* who) {
    if (texts.empty()) return 0;
    int fd = openLog(log);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot open %s: %s; %zu line(s) lost\n", who, log.path().c_str(),
                strerror(-fd), texts.size());
        return 0;
    }
    size_t written = 0;
    for (const std::string& text : texts) {
        int result = writeLine(fd, text);
        if (result == 0) {
            ++written;
        } else {
            fprintf(stderr, "%s: cannot append to %s: %s\n", who, log.path().c_str(),
                    strerror(-result));
        }
    }
    close(fd);
    return written;
}

}  // namespace oxa_sim
