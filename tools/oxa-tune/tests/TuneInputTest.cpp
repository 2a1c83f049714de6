// Inputs that must be refused, each with a message that names the file and the line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "Session.h"
#include "TestEnv.h"
#include "TuneSessions.h"

namespace {

using namespace oxa_tune;
using namespace oxa_tune_test;

// A log that loads without complaint, with a steady GPU load of 50 and one audio track. The cases
// below pair it with one faulty file, so a refusal can only come from the file under test.
std::string goodLog() {
    return minuteLog([](int64_t) { return 50u; }, {audioTrack(200)});
}

// Loads with year 0, which leaves the year to be worked out from the files' last change, and hands
// back the message for the caller to search. A load that succeeds is recorded as a failure here,
// but the calling test goes on.
std::string loadError(const std::string& dir) {
    Session session;
    std::string error;
    EXPECT_FALSE(loadSession(dir, 0, &session, &error)) << dir;
    return error;
}

// One labels.txt and two fragments of its refusal. They are searched for separately, so the
// wording between them may change without breaking the test.
struct BadLabels {
    const char* text;
    const char* where;  // "labels.txt:N: "
    const char* what;
};

TEST(TuneInput, BadLabelsNameTheFileAndTheLine) {
    oxa_test::TestEnv env;
    const std::string ok = label(0, 20000, "game");
    const BadLabels cases[] = {
            {"# only a comment\n\n", "labels.txt:2: ", "no labelled interval"},
            {"12-22 10:00:00.000 12-22 10:00:20.000\n", "labels.txt:1: ", "FROM TO LABEL"},
            {"12-22 10:00:00.000 12-22 10:00:2x.000 game\n", "labels.txt:1: ", "a time is not"},
            {"12-22 10:00:00.000 12-22 10:00:20.000 gaming\n", "labels.txt:1: ", "neither game"},
            {"12-22 10:00:20.000 12-22 10:00:10.000 game\n", "labels.txt:1: ", "ends before"},
            {"12-22 10:00:00.000 12-22 10:00:20.000 game a b\n", "labels.txt:1: ", "FROM TO"},
            // Across the new year and not in order: still the interval it overlaps.
            {"12-31 23:59:58.000 01-01 00:00:02.000 non-game\n"
             "12-31 23:59:59.000 01-01 00:00:01.000 game\n",
             "labels.txt:2: ", "overlaps the interval of line 1"},
            // The later line is named, with the one it overlaps.
            {"# two\n12-22 10:00:10.000 12-22 10:00:30.000 game\n"
             "12-22 10:00:00.000 12-22 10:00:11.000 non-game\n",
             "labels.txt:3: ", "overlaps the interval of line 2"},
    };
    // Numbers the session folders s0, s1 and so on, so no case finds files left by the one before
    // it.
    int n = 0;
    for (const BadLabels& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string dir =
                writeSession(env.device("s" + std::to_string(n++)), goodLog(), c.text);
        const std::string error = loadError(dir);
        EXPECT_NE(std::string::npos, error.find(dir + "/" + c.where)) << error;
        EXPECT_NE(std::string::npos, error.find(c.what)) << error;
    }
    // And the well-formed ones load: a year in front, a comment after, a package.
    const std::string dir = writeSession(
            env.device("good"), goodLog(),
            "2000-12-22 10:00:00.000 12-22 10:00:20.000 game com.quorvel.game # the level\n" +
                    label(20000, 59500, "non-game"));
    Session session;
    std::string error;
    // The year is given as 2000 to match the one written in front of the first time; the other
    // times have none.
    ASSERT_TRUE(loadSession(dir, 2000, &session, &error)) << error;
    ASSERT_EQ(2u, session.labels.size());
    EXPECT_EQ("com.quorvel.game", session.labels[0].package);
    // Only FROM has its year written, so a length of exactly 20 s shows that TO was put in the
    // same year.
    EXPECT_EQ(20000, session.labels[0].toMs - session.labels[0].fromMs);
}

TEST(TuneInput, MissingFilesAndBadTracesAreNamed) {
    oxa_test::TestEnv env;
    const std::string labels = label(0, 20000, "game");
    const std::string noLabels = env.device("no-labels");
    writeSession(noLabels, goodLog(), labels);
    // Takes a path relative to the test's folder, unlike writeSession, which got the full one from
    // device().
    env.removeFile("no-labels/labels.txt");
    EXPECT_NE(std::string::npos, loadError(noLabels).find(noLabels + "/labels.txt: cannot open"));
    // Nothing is created at this path, so the log is the file named when the whole folder is
    // missing.
    EXPECT_NE(std::string::npos,
              loadError(env.device("absent")).find(env.device("absent") + "/service.log"));

    const std::string gpuCases[][2] = {
            {at(0) + " 50\n" + at(10000) + " 101\n", "gpu.txt:2: "},
            {at(0) + " 50\n" + at(10000) + "\n", "gpu.txt:2: "},
            {at(10000) + " 50\n" + at(0) + " 40\n", "gpu.txt:2: goes back"},
    };
    int n = 0;
    for (const auto& c : gpuCases) {
        const std::string dir =
                writeSession(env.device("g" + std::to_string(n++)), goodLog(), labels, c[0]);
        const std::string error = loadError(dir);
        EXPECT_NE(std::string::npos, error.find(dir + "/" + c[1])) << error;
    }
}

// A session's files are files: a FIFO without a writer would keep the load waiting for ever,
// a device or an endless line would take memory without bound.
TEST(TuneInput, OnlyFilesOfBoundedLinesAreTaken) {
    oxa_test::TestEnv env;
    const std::string labels = label(0, 20000, "game");
    // Each row makes only its own odd file; the loop then adds whichever of the log and the labels
    // is still missing.
    const struct {
        const char* name;
        // A std::function, because the last row's lambda captures the labels and so cannot be a
        // plain function pointer.
        std::function<void(const std::string& dir)> make;
        const char* said;
    } rows[] = {
            {"labels a FIFO without a writer",
             [](const std::string& dir) {
                 ASSERT_EQ(0, mkfifo((dir + "/labels.txt").c_str(), 0600));
             },
             "/labels.txt: not a regular file"},
            {"labels an endless device",
             [](const std::string& dir) {
                 ASSERT_EQ(0, symlink("/dev/zero", (dir + "/labels.txt").c_str()));
             },
             "/labels.txt: not a regular file"},
            {"a log that is a folder",
             [](const std::string& dir) {
                 ASSERT_EQ(0, mkdir((dir + "/service.log").c_str(), 0700));
             },
             "/service.log: not a regular file"},
            {"gpu.txt a FIFO",
             [](const std::string& dir) { ASSERT_EQ(0, mkfifo((dir + "/gpu.txt").c_str(), 0600)); },
             "/gpu.txt: not a regular file"},
            {"a line longer than any of the log's",
             [&labels](const std::string& dir) {
                 writeText(dir + "/labels.txt", labels + std::string(9000, 'x') + "\n");
             },
             "/labels.txt:2: longer than 8192 bytes"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string dir = env.device("f" + std::to_string(n++));
        // device() only gives a path, and the rows need the folder to exist before they can put
        // anything in it.
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        row.make(dir);
        struct stat st;
        // lstat looks at the entry itself, so a FIFO or a link counts as present and is left
        // alone. Writing over it would block on the FIFO or go through the link to the device.
        // gpu.txt is not filled in, since a session loads without one.
        if (lstat((dir + "/service.log").c_str(), &st) != 0)
            writeText(dir + "/service.log", goodLog());
        if (lstat((dir + "/labels.txt").c_str(), &st) != 0) writeText(dir + "/labels.txt", labels);
        const std::string error = loadError(dir);
        EXPECT_NE(std::string::npos, error.find(dir + row.said)) << row.name << ": " << error;
    }
}

// Times carry no year: each file's are of the latest year that puts its last time at or
// before the file's last change, going on across the new year, so a session recorded over New
// Year's Eve loads whatever the date it is read on; --year says the year outright.
TEST(TuneInput, ASessionAcrossTheNewYearLoads) {
    oxa_test::TestEnv env;
    constexpr int64_t kEveMs = 1798761590000LL;  // 2026-12-31 23:59:50 on the log's clock
    HandLog log(kEveMs);
    log.start("com.quorvel.game");
    // Samples run from 0.5 s to 29.5 s after the start: ten before midnight and twenty after it.
    for (int64_t ms = 500; ms < 30000; ms += 1000) log.sample(ms, 50, "HIGH");
    const std::string dir = writeSession(env.device("eve"), log.text(),
                                         "12-31 23:59:50.000 01-01 00:00:10.000 game\n"
                                         "01-01 00:00:10.000 01-01 00:00:20.000 non-game\n",
                                         "12-31 23:59:50.000 50\n01-01 00:00:05.000 60\n");
    struct tm written = {};
    ASSERT_TRUE(strptime("2027-01-01 00:00:30", "%Y-%m-%d %H:%M:%S", &written));
    // strptime does not set this field; -1 makes mktime work out for itself whether summer time
    // applies.
    written.tm_isdst = -1;
    const struct timespec times[2] = {{mktime(&written), 0}, {mktime(&written), 0}};
    // All three files need the date, as each one's year comes from its own last change. At
    // 00:00:30 it lies after every time written in them, so the January times fall in 2027 and the
    // December ones in 2026.
    for (const char* file : {"service.log", "labels.txt", "gpu.txt"}) {
        ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/" + file).c_str(), times, 0)) << file;
    }
    // Year 0 derives the year from the dates set above, 2026 states it; both must give the same
    // times.
    for (int year : {0, 2026}) {
        Session session;
        std::string error;
        ASSERT_TRUE(loadSession(dir, year, &session, &error)) << error;
        EXPECT_EQ(kEveMs, session.firstMs) << year;
        ASSERT_EQ(2u, session.labels.size());
        EXPECT_EQ(kEveMs, session.labels[0].fromMs) << year;
        // The last label ends at 00:00:20, which is 10 s before midnight plus 20 s after it.
        EXPECT_EQ(kEveMs + 30000, session.labels[1].toMs) << year;
        ASSERT_EQ(2u, session.gpu.size());
        EXPECT_EQ(kEveMs + 15000, session.gpu[1].timeMs) << year;
    }
}

TEST(TuneInput, ALogNotInDebugModeIsRefusedAtItsLine) {
    oxa_test::TestEnv env;
    const std::string labels = label(0, 20000, "game");
    // Outside debug mode events are traced by number, and no sample is logged.
    HandLog numbered;
    numbered.start("com.quorvel.game");
    // start() writes four lines, so this event is the fifth, the line the refusal must name.
    numbered.line(300, oxa_replay_test::kBinderTid, "Bn: sendAppInfo(1, 3, 777)");
    const std::string dir = writeSession(env.device("numbered"), numbered.text(), labels);
    std::string error = loadError(dir);
    EXPECT_NE(std::string::npos, error.find(dir + "/service.log:5: ")) << error;
    EXPECT_NE(std::string::npos, error.find("not in debug mode")) << error;

    // With nothing after start() there is no event to blame, and the refusal names the log's last
    // line, the fourth.
    HandLog silent;
    silent.start("com.quorvel.game");
    const std::string quiet = writeSession(env.device("quiet"), silent.text(), labels);
    error = loadError(quiet);
    EXPECT_NE(std::string::npos, error.find(quiet + "/service.log:4: no GPU sample")) << error;
}

}  // namespace
