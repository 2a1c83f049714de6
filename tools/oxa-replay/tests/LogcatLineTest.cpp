#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogcatLine.h"

using oxa_replay::LogcatLine;
using oxa_replay::parseThreadtime;

TEST(LogcatLine, ThreadtimeForms) {
    const struct {
        const char* line;
        bool ok;
        // The defaults from here on let a row that must be refused stop after `ok`; its other
        // columns are not read.
        int32_t pid = 0;
        int32_t tid = 0;
        char priority = '?';
        const char* tag = "";
        const char* text = "";
        // Month to milliseconds, without a year: the row that begins with 2026 and has the
        // fraction .345678 still expects "12-22 21:49:12.345".
        const char* clock = "";
    } rows[] = {
            {"12-22 21:49:12.345  4242  4250 D OxaService: caller: a(b)(17)", true, 4242, 4250, 'D',
             "OxaService", "caller: a(b)(17)", "12-22 21:49:12.345"},
            // Wider numbers push the columns along; a padded tag is trimmed.
            {"01-02 03:04:05.006 123456 1234567 E chatty  : uid=1000", true, 123456, 1234567, 'E',
             "chatty", "uid=1000", "01-02 03:04:05.006"},
            // Logged without a tag.
            {"12-22 21:49:12.345  4242  4250 D : OxaServ: app_name=x, len=1", true, 4242, 4250, 'D',
             "", "OxaServ: app_name=x, len=1", "12-22 21:49:12.345"},
            // A year in front and a six-digit fraction.
            {"2026-12-22 21:49:12.345678  4242  4250 I OxaService: x", true, 4242, 4250, 'I',
             "OxaService", "x", "12-22 21:49:12.345"},
            {"12-22 21:49:12.345  4242  4250 D OxaService: ", true, 4242, 4250, 'D', "OxaService",
             "", "12-22 21:49:12.345"},
            {"12-22 21:49:12.345  4242  4250 X OxaService: bad priority", false},
            {"12-22 21:49:12.3  4242  4250 D OxaService: short fraction", false},
            {"13-22 21:49:12.345  4242  4250 D OxaService: month 13", false},
            {"12-22 21:49:12.345  4242  4250 D OxaService", false},  // cut before the text
            {"12-22 21:49:12.345  4242", false},
            {"--------- beginning of main", false},
            {"", false},
    };
    for (const auto& row : rows) {
        LogcatLine line;
        // A wrong verdict ends the test here, since the fields of a refused line would mean
        // nothing.
        ASSERT_EQ(row.ok, parseThreadtime(row.line, 2026, &line)) << row.line;
        if (!row.ok) continue;
        EXPECT_EQ(row.pid, line.pid) << row.line;
        EXPECT_EQ(row.tid, line.tid) << row.line;
        EXPECT_EQ(row.priority, line.priority) << row.line;
        EXPECT_EQ(row.tag, line.tag) << row.line;
        EXPECT_EQ(row.text, line.text) << row.line;
        EXPECT_EQ(row.clock, oxa_replay::clockText(line.timeMs)) << row.line;
    }
}

// oxa-tune adds lines to a session's log with the writer: each must be what the service's log
// holds for the same values, and read back as them.
TEST(LogcatLine, WrittenLinesAreThreadtimeAndReadBack) {
    constexpr int64_t kAt = 1797976152345LL;  // 2026-12-22 21:49:12.345 UTC
    const struct {
        int32_t pid;
        int32_t tid;
        char priority;
        const char* tag;
        const char* text;
        const char* line;
    } rows[] = {
            {4242, 4250, 'D', "OxaService", "GPU utilization=85, threshold=0, state=LOW",
             "12-22 21:49:12.345  4242  4250 D OxaService: GPU utilization=85, threshold=0, "
             "state=LOW"},
            {1, 7, 'E', "OxaService", "", "12-22 21:49:12.345     1     7 E OxaService: "},
            {4242, 4250, 'D', "", "OxaServ: app_name=x, len=1",
             "12-22 21:49:12.345  4242  4250 D : OxaServ: app_name=x, len=1"},
            // Wider numbers push the columns along, as the log's own lines do.
            {123456, 1234567, 'I', "t", "x", "12-22 21:49:12.345 123456 1234567 I t: x"},
    };
    for (const auto& row : rows) {
        const std::string written =
                oxa_replay::threadtimeLine(kAt, row.pid, row.tid, row.priority, row.tag, row.text);
        EXPECT_EQ(row.line, written) << row.line;
        LogcatLine line;
        ASSERT_TRUE(parseThreadtime(written, 2026, &line)) << row.line;
        EXPECT_EQ(kAt, line.timeMs) << row.line;
        EXPECT_EQ(row.pid, line.pid) << row.line;
        EXPECT_EQ(row.tid, line.tid) << row.line;
        EXPECT_EQ(row.priority, line.priority) << row.line;
        EXPECT_EQ(row.tag, line.tag) << row.line;
        EXPECT_EQ(row.text, line.text) << row.line;
    }
}

// A log across new year must not go back by a year.
TEST(LogcatLine, YearEndKeepsTimeGoingForward) {
    oxa_replay::YearTracker years(2026);
    LogcatLine before, after;
    // The months are asked for in log order, December and then January, on the same tracker.
    ASSERT_TRUE(parseThreadtime("12-31 23:59:59.900  1  1 D t: a", years.yearFor(12), &before));
    ASSERT_TRUE(parseThreadtime("01-01 00:00:00.100  1  1 D t: b", years.yearFor(1), &after));
    // 100 ms to midnight and 100 ms after it. With 2026 for both lines, the difference would be
    // almost 365 days below zero.
    EXPECT_EQ(200, after.timeMs - before.timeMs);
}

// The year of a log whose lines carry none: the latest that puts its last line at or before
// the moment it was written (give or take two days of skew between the clocks), counted back
// over the new years the log crosses.
TEST(LogcatLine, YearOfALogEndsItBeforeItWasWritten) {
    const auto at = [](const char* clock) {
        LogcatLine line;
        EXPECT_TRUE(parseThreadtime(std::string(clock) + "  1  1 D t: x", 0, &line)) << clock;
        return line.timeMs;
    };
    const struct {
        std::vector<const char*> lines;
        const char* written;  // the log's clock, with its year
        int firstYear;
    } rows[] = {
            {{"12-22 10:00:00.000"}, "2027-01-03 06:53:46.000", 2026},
            {{"01-03 06:53:46.000"}, "2027-01-03 06:53:46.000", 2027},
            {{"12-31 23:59:59.999"}, "2027-01-01 00:00:30.000", 2026},
            // Two crossings of a new year before its end.
            {{"12-31 23:59:59.000", "01-01 00:00:01.000", "08-30 12:00:00.000",
              "01-02 08:00:00.000"},
             "2028-01-02 08:00:01.000",
             2026},
            {{"12-31 23:59:50.000", "01-01 00:00:05.000"}, "2031-06-01 12:00:00.000", 2030},
            // A Feb 29 lies in the last leap year that it does not follow.
            {{"02-29 12:00:00.000"}, "2027-01-03 06:53:46.000", 2024},
            {{"02-29 12:00:00.000"}, "2028-02-29 12:00:00.000", 2028},
            {{"02-28 23:59:59.000", "02-29 00:00:01.000"}, "2028-02-29 00:00:02.000", 2028},
            // A device clock a little ahead of the one that stamped the file.
            {{"01-01 00:00:10.000"}, "2026-12-31 23:59:50.000", 2027},
            {{"01-04 00:00:00.000"}, "2027-01-01 00:00:00.000", 2026},
            // Lines with a year of their own, or none with a time: nothing to work out.
            {{"2026-12-22 10:00:00.000"}, "2027-01-03 06:53:46.000", 0},
            {{}, "2027-01-03 06:53:46.000", 0},
    };
    for (const auto& row : rows) {
        oxa_replay::LogYear year;
        std::string lines;
        for (const char* clock : row.lines) {
            year.add(std::string(clock) + "  4242  4250 D OxaService: x");
            lines += std::string(clock) + " ";
        }
        EXPECT_EQ(row.firstYear, year.firstYear(at(row.written))) << lines << "at " << row.written;
    }
}
