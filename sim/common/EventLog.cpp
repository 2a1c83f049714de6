/*
 * Appends time-stamped lines to the device's logs. appendLine opens and closes one log for one
 * line, while appendLines and appendLinesAt share appendStamped, which opens each log once and
 * writes each text to the logs in turn; they differ only in where the stamp comes from. The append
 * functions write text as given, so a caller that needs one line per entry must pass text without
 * line ends, which printable provides by escaping.
 */
#include "common/EventLog.h"

#include "common/DeviceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

namespace oxa_sim {

namespace {

// Creates a missing log but not a missing directory, since openDeviceFile expects the parent to
// exist.
int openLog(const DeviceFile& log) {
    return openDeviceFile(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

// One write per line: with O_APPEND the kernel places each write whole at the end of the file.
int writeLine(int fd, const std::string& stamp, const std::string& text) {
    const std::string line = stamp + " " + text + "\n";
    return writeWhole(fd, line.data(), line.size());
}

int writeLine(int fd, const std::string& text) { return writeLine(fd, timestampNow(), text); }

void reportFailedAppend(const char* who, const DeviceFile& log, int result) {
    (void)fprintf(stderr, "%s: cannot append to %s: %s\n", who, log.path().c_str(),
                  strerror(-result));
}

}  // namespace

// Fractions are cut, not rounded, so they keep their width: 5,000,000 ns gives ".005000" in the
// epoch form and ".005" in the local one, and 999,999,999 ns cannot carry into the seconds.
std::string timestamp(const struct timespec& at, TimeForm form) {
    char text[32];
    if (form == TimeForm::kEpochMicros) {
        (void)snprintf(text, sizeof(text), "%lld.%06ld", static_cast<long long>(at.tv_sec),
                       static_cast<long>(at.tv_nsec / 1000));
        return text;
    }
    struct tm local;
    localtime_r(&at.tv_sec, &local);
    // strftime returns the length without the NUL, 14 here, so the milliseconds are written from
    // there on.
    const size_t length = strftime(text, sizeof(text), "%m-%d %H:%M:%S", &local);
    (void)snprintf(text + length, sizeof(text) - length, ".%03ld",
                   static_cast<long>(at.tv_nsec / 1000000));
    return text;
}

struct timespec realtimeNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::string timestampNow() { return timestamp(realtimeNow(), TimeForm::kEpochMicros); }

// Works by size, so a NUL does not end the text but becomes \x00. Backslashes are doubled to tell
// a literal "\n" typed as two characters from an escaped line end. Bytes from 0x7f up are escaped
// one by one, so a UTF-8 character of two bytes becomes two escapes.
std::string printable(const char* data, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // Without the cast, a byte such as 0xc3 could be negative and print as ffffffc3.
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
                    (void)snprintf(escape, sizeof(escape), "\\x%02x", c);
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

namespace {

// Stamps each text with stampOf(), once, at its turn.
template <typename StampOf>
size_t appendStamped(const std::vector<TimedLog>& logs, const std::vector<std::string>& texts,
                     const char* who, StampOf stampOf) {
    // Returning before the opens means that no log is created when there is nothing to write.
    if (texts.empty() || logs.empty()) return 0;
    std::vector<android::base::unique_fd> fds;
    for (const TimedLog& log : logs) {
        const int opened = openLog(log.file);
        if (opened < 0) {
            (void)fprintf(stderr, "%s: cannot open %s: %s; %zu line(s) lost\n", who,
                          log.file.path().c_str(), strerror(-opened), texts.size());
            // An empty slot keeps fds in step with logs, so index i means the same log in both and
            // the other logs still get their lines.
            fds.emplace_back();
        } else {
            fds.emplace_back(opened);
        }
    }
    size_t written = 0;
    for (const std::string& text : texts) {
        // Taken once per text, so a line carries the same moment in each log even where the forms
        // differ.
        const struct timespec at = stampOf();
        for (size_t i = 0; i < logs.size(); ++i) {
            if (!fds[i].ok()) continue;
            const int result = writeLine(fds[i].get(), timestamp(at, logs[i].form), text);
            if (result != 0) reportFailedAppend(who, logs[i].file, result);
            // Only the first log counts: if it cannot be opened the result is 0, even when the
            // others received the lines.
            if (result == 0 && i == 0) ++written;
        }
    }
    return written;
}

}  // namespace

size_t appendLines(const std::vector<TimedLog>& logs, const std::vector<std::string>& texts,
                   const char* who) {
    return appendStamped(logs, texts, who, [] { return realtimeNow(); });
}

size_t appendLinesAt(const std::vector<TimedLog>& logs, const std::vector<std::string>& texts,
                     const struct timespec& at, const char* who) {
    // Each line gets the same stamp. Capturing `at` by reference is enough, as the lambda is used
    // only during this call.
    return appendStamped(logs, texts, who, [&at] { return at; });
}

}  // namespace oxa_sim
