/*
 * Reads trace markers out of a kernel trace buffer's text. readMarkerFile takes the lines from a
 * file one by one and hands each to parseMarkerLine, which splits it at the marker function's
 * name: the left part gives task, thread and time, the right part gives kind, process, name and
 * value. Lines without that name are skipped, though one that is a bare marker is counted.
 * MarkerCounts is carried through the calls and also supplies the line number for the first bad
 * line, so one instance should serve one input from its start.
 */
#include "TraceMarkers.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LineReader.h"

namespace oxa_replay {

namespace {

constexpr char kMarkWrite[] = ": tracing_mark_write: ";

// 20 characters hold "-9223372036854775808", the longest 64-bit number. A shorter text can still
// overflow, such as 9999999999999999999, and errno reports that; it is cleared first because
// strtoll leaves it alone on success.
bool readInteger(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || !isdigit(static_cast<unsigned char>(text.back())))
        return false;
    *value = v;
    return true;
}

// Gives at least one part and at most `most`, the last of which keeps any further bars: "12|a|b"
// with `most` 2 becomes "12" and "a|b".
std::vector<std::string> splitBars(const std::string& text, size_t most) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < most) {
        const size_t bar = text.find('|', start);
        if (bar == std::string::npos) break;
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// "B|PID|NAME", "E|PID", "C|PID|NAME|VALUE", "S|PID|NAME|COOKIE", "F|PID|NAME|COOKIE". A
// name may hold bars itself; the value is what follows the last one.
bool parsePayload(const std::string& text, TraceMarker* marker) {
    // The shortest payload is an end with a one-digit pid, "E|1".
    if (text.size() < 3 || text[1] != '|') return false;
    const char kind = text[0];
    const std::vector<std::string> head = splitBars(text.substr(2), 2);
    int64_t pid;
    if (!readInteger(head[0], &pid) || pid < 0 || pid > INT32_MAX) return false;
    marker->pid = int32_t(pid);
    const std::string rest = head.size() > 1 ? head[1] : "";
    switch (kind) {
        // readMarkerFile uses one TraceMarker for all lines, so the name of the line before has to
        // be cleared. The value is not touched for 'E' and 'B' and means nothing there.
        case 'E': marker->name.clear(); break;
        case 'B':
            if (head.size() < 2) return false;
            marker->name = rest;
            break;
        case 'C':
        case 'S':
        case 'F': {
            // For "C|12|a|b|7" the rest is "a|b|7"; cutting at the last bar gives the name "a|b"
            // and the value 7.
            const size_t bar = rest.rfind('|');
            if (head.size() < 2 || bar == std::string::npos ||
                !readInteger(rest.substr(bar + 1), &marker->value)) {
                return false;
            }
            marker->name = rest.substr(0, bar);
            break;
        }
        default: return false;
    }
    // The enumerators are the letters themselves, and the switch has let only those five through,
    // so the cast yields a valid Kind.
    marker->kind = TraceMarker::Kind(kind);
    return true;
}

// "  TASK-TID  [CPU] FLAGS  SECONDS.MICROS" before the marker. The task's name may hold
// dashes and blanks: the thread id follows the last dash before the CPU.
bool parseWriter(const std::string& head, TraceMarker* marker) {
    const size_t cpu = head.rfind(" [");
    if (cpu == std::string::npos) return false;
    // With the trace buffer's tgid option a "(TGID)" stands between the thread and the CPU.
    size_t tidEnd = head.find_last_not_of(' ', cpu);
    // In "app-12 (  10) [001]" the end moves from the bracket back to the "2" of 12. An opening
    // bracket at position 0 is refused, as `open - 1` would wrap around.
    if (tidEnd != std::string::npos && head[tidEnd] == ')') {
        const size_t open = head.rfind('(', tidEnd);
        if (open == std::string::npos || open == 0) return false;
        tidEnd = head.find_last_not_of(' ', open - 1);
    }
    // "my-app-123" is cut at its last dash: task "my-app", thread 123.
    const size_t dash = head.rfind('-', tidEnd);
    if (dash == std::string::npos) return false;
    int64_t tid;
    if (!readInteger(head.substr(dash + 1, tidEnd - dash), &tid) || tid < 0 || tid > INT32_MAX)
        return false;
    marker->tid = int32_t(tid);
    const size_t taskStart = head.find_first_not_of(' ');
    marker->task = head.substr(taskStart, dash - taskStart);
    // The marker text starts with the colon that follows the time, so the time is the last word of
    // `head`. Exactly six decimals are required, which makes them microseconds: "12.000345"
    // becomes 12000345.
    const size_t timeStart = head.rfind(' ');
    const std::string time = head.substr(timeStart + 1);
    const size_t dot = time.find('.');
    int64_t seconds, micros;
    if (dot == std::string::npos || time.size() - dot - 1 != 6 ||
        !readInteger(time.substr(0, dot), &seconds) ||
        !readInteger(time.substr(dot + 1), &micros) || seconds < 0 || micros < 0) {
        return false;
    }
    marker->timeUs = seconds * 1000000 + micros;
    return true;
}

// 0 stands for "no bad line yet". This works because parseMarkerLine raises `lines` before
// anything else, so line numbers start at 1.
void countBad(size_t* count, MarkerCounts* counts) {
    ++*count;
    if (counts->firstBadLine == 0) counts->firstBadLine = counts->lines;
}

}  // namespace

bool parseMarkerLine(const std::string& raw, TraceMarker* marker, MarkerCounts* counts) {
    ++counts->lines;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t at = line.find(kMarkWrite);
    if (at == std::string::npos) {
        // A marker as written, without the trace buffer's part: it has no time.
        TraceMarker bare;
        // Parsed into a local only to find out whether it is a marker; the caller's `marker` stays
        // as it was.
        if (parsePayload(line, &bare)) countBad(&counts->withoutTime, counts);
        return false;
    }
    if (!parseWriter(line.substr(0, at), marker) ||
        !parsePayload(line.substr(at + strlen(kMarkWrite)), marker)) {
        // The marker may be half filled by now, for instance when the writer was read and the
        // payload was not. Its content counts only when true is returned.
        countBad(&counts->malformed, counts);
        return false;
    }
    ++counts->markers;
    return true;
}

bool readMarkerFile(const std::string& path, std::vector<TraceMarker>* markers,
                    MarkerCounts* counts, std::string* error, const volatile sig_atomic_t* stop) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // Opening a folder for reading succeeds, so without this check the failure would show up only
    // at the first read, with a less helpful message.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        *error = path + " is a folder, not a file of trace markers";
        return false;
    }
    LineReader reader(fd);
    reader.stopWhen(stop);
    std::string line;
    TraceMarker marker;
    LineReader::Result result;
    for (;;) {
        result = reader.next(&line, -1);
        if (result == LineReader::kLine) {
            // Markers are appended and counts added to; what the caller already had in them stays.
            if (parseMarkerLine(line, &marker, counts)) markers->push_back(marker);
        } else if (result != LineReader::kNothingYet || (stop != nullptr && *stop)) {
            break;  // the end, an error, or a signal that stops the program
        }
    }
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    close(fd);
    // Only a read error is a failure. A stop by signal returns true with the markers read so far.
    if (result == LineReader::kError) {
        *error = "cannot read " + path + ": " + strerror(readError);
        return false;
    }
    return true;
}

}  // namespace oxa_replay
