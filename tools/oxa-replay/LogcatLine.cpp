/*
 * Turns threadtime log text into fields and back, and works out the years that such lines leave
 * out. The parser walks a line with one position that small readers move past what they accept,
 * and the first mismatch ends it. Times are wall-clock fields put through timegm with no zone
 * applied, and clockText undoes that with gmtime_r. LogYear counts new years through YearTracker,
 * then dates the last line with latestYearOf, which parses it under one candidate year after
 * another.
 */
#include "LogcatLine.h"

#include <ctype.h>
#include <stdio.h>
#include <time.h>

namespace oxa_replay {

namespace {

// Reads `digits` decimal digits at `pos`.
bool readFixed(const std::string& s, size_t& pos, size_t digits, int* value) {
    // On failure `pos` and `*value` stay as they were, so a caller can try an optional field and
    // carry on from the same place.
    if (pos + digits > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = s[pos + i];
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    pos += digits;
    *value = v;
    return true;
}

bool expect(const std::string& s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

void skipSpaces(const std::string& s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// A decimal number of 1 to 10 digits that fits int32.
bool readNumber(const std::string& s, size_t& pos, int32_t* value) {
    const size_t start = pos;
    int64_t v = 0;
    // Ten digits at most keep the sum well inside int64 until the INT32_MAX check; an eleventh
    // digit stays unread and fails the caller's test for a space.
    while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 10) {
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start || v > INT32_MAX) return false;
    *value = int32_t(v);
    return true;
}

bool isPriority(char c) {
    return c == 'V' || c == 'D' || c == 'I' || c == 'W' || c == 'E' || c == 'F';
}

}  // namespace

bool parseThreadtime(const std::string& line, int year, LogcatLine* out) {
    size_t pos = 0;
    int month, day, hour, minute, second, fraction;
    // A year in front: "2026-12-22 ...".
    if (line.size() > 4 && line[4] == '-' && readFixed(line, pos, 4, &year)) {
        ++pos;
    } else {
        pos = 0;
    }
    if (!readFixed(line, pos, 2, &month) || !expect(line, pos, '-') ||
        !readFixed(line, pos, 2, &day) || !expect(line, pos, ' ') ||
        !readFixed(line, pos, 2, &hour) || !expect(line, pos, ':') ||
        !readFixed(line, pos, 2, &minute) || !expect(line, pos, ':') ||
        !readFixed(line, pos, 2, &second) || !expect(line, pos, '.') ||
        !readFixed(line, pos, 3, &fraction)) {
        return false;
    }
    int micros;
    size_t after = pos;
    if (readFixed(line, after, 3, &micros)) pos = after;  // a six-digit fraction
    // A second of 60 is a leap second, which timegm carries into the next minute. Days are checked
    // against 31 only, so 02-31 passes here and comes out as a day in March.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    if (pos >= line.size() || line[pos] != ' ') return false;
    skipSpaces(line, pos);
    if (!readNumber(line, pos, &out->pid) || pos >= line.size() || line[pos] != ' ') return false;
    skipSpaces(line, pos);
    if (!readNumber(line, pos, &out->tid) || !expect(line, pos, ' ')) return false;
    if (pos >= line.size() || !isPriority(line[pos])) return false;
    out->priority = line[pos++];
    if (!expect(line, pos, ' ')) return false;
    // The tag runs to the first ": "; an empty tag leaves the colon right after the space.
    const size_t colon = line.find(": ", pos);
    size_t textStart;
    if (colon != std::string::npos) {
        textStart = colon + 2;
    } else if (line.size() > pos && line.back() == ':' && line.find(':', pos) == line.size() - 1) {
        textStart = line.size();  // an empty message, "TAG:"
    } else {
        return false;
    }
    // Without a ": " the colon is the line's last character. Padding before the colon is dropped:
    // "Foo  : hi" gives the tag "Foo" and the text "hi".
    const size_t tagEnd = colon != std::string::npos ? colon : line.size() - 1;
    size_t trimmed = tagEnd;
    while (trimmed > pos && line[trimmed - 1] == ' ') --trimmed;
    out->tag = line.substr(pos, trimmed - pos);
    out->text = textStart < line.size() ? line.substr(textStart) : std::string();

    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    out->timeMs = int64_t(timegm(&tm)) * 1000 + fraction;
    return true;
}

std::string clockText(int64_t timeMs) {
    const time_t seconds = time_t(timeMs / 1000);
    struct tm tm;
    gmtime_r(&seconds, &tm);
    char text[32];
    (void)snprintf(text, sizeof(text), "%02d-%02d %02d:%02d:%02d.%03d", tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec, int(timeMs % 1000));
    return text;
}

std::string threadtimeLine(int64_t timeMs, int32_t pid, int32_t tid, char priority,
                           const std::string& tag, const std::string& text) {
    char ids[40];
    (void)snprintf(ids, sizeof(ids), " %5d %5d %c ", int(pid), int(tid), priority);
    return clockText(timeMs) + ids + tag + ": " + text;
}

int YearTracker::yearFor(int month) {
    // From 12 to 1 is a new year, since 7 < 12; from 7 to 1 is not, since 7 < 7 fails. An
    // mLastMonth of 0 means that no line came yet.
    if (mLastMonth != 0 && month + 6 < mLastMonth) ++mYear;
    mLastMonth = month;
    return mYear;
}

int monthOf(const std::string& line) {
    if (line.size() < 3 || !isdigit(static_cast<unsigned char>(line[0])) ||
        !isdigit(static_cast<unsigned char>(line[1])) || line[2] != '-') {
        return 0;
    }
    return (line[0] - '0') * 10 + (line[1] - '0');
}

int64_t logClockMs(const struct timespec& when) {
    struct tm local;
    localtime_r(&when.tv_sec, &local);
    // Local fields go through timegm as if they were UTC: 14:00 in a zone two hours ahead gives
    // the milliseconds of 14:00 UTC, comparable with parseThreadtime's times.
    return int64_t(timegm(&local)) * 1000 + when.tv_nsec / 1000000;
}

int64_t logClockNowMs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return logClockMs(now);
}

int latestYearOf(const std::string& line, int64_t writtenMs) {
    if (monthOf(line) == 0) return 0;
    const int64_t latestMs = writtenMs + kLogClockSkewMs;
    const time_t latest = time_t(latestMs / 1000);
    struct tm fields;
    gmtime_r(&latest, &fields);
    // Eight years back reach a leap year from any year, for a log of a Feb 29.
    for (int year = fields.tm_year + 1900; year > fields.tm_year + 1900 - 8; --year) {
        LogcatLine log;
        if (!parseThreadtime(line, year, &log)) return 0;
        // A day the year has not (Feb 29 outside a leap year) reads as the next one.
        if (clockText(log.timeMs).compare(0, 5, line, 0, 5) != 0) continue;
        // Going down from the newest year, the first fit is the latest. For a line of 12-31 and a
        // limit of 2026-01-03, 2026 lies too late and 2025 is returned.
        if (log.timeMs <= latestMs) return year;
    }
    return 0;
}

void LogYear::add(const std::string& line) {
    const int month = monthOf(line);
    if (month == 0) return;
    LogcatLine log;
    // The year 2000 only serves to check the form, as the parsed time is dropped. A line that
    // fails leaves the crossings and mLast alone.
    if (!parseThreadtime(line, 2000, &log)) return;
    // The tracker starts at year 0, so its answer is the count of new years crossed: one crossing
    // and a last line in 2026 make the first year 2025.
    mCrossed = mCrossings.yearFor(month);
    mLast = line;
}

int LogYear::firstYear(int64_t writtenMs) const {
    if (mLast.empty()) return 0;
    const int last = latestYearOf(mLast, writtenMs);
    return last == 0 ? 0 : last - mCrossed;
}

}  // namespace oxa_replay
