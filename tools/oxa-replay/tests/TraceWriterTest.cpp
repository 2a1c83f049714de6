// The replay's trace in process: its structure against the Trace Event Format over logs that
// stress it (names that are not plain text, games still on at the end, several lanes, markers
// cut off at either end), the game slices against the lanes' verdicts, the markers' read-back
// lines, and the clocks.

#include <gtest/gtest.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "HandLog.h"
#include "JsonReader.h"
#include "NodeCapture.h"
#include "Replay.h"
#include "TestEnv.h"
#include "TraceChecks.h"
#include "TraceWriter.h"

using namespace oxa_replay;
using namespace oxa_replay_test;

namespace {

// Goes into the rule lists beside plain rule numbers such as 1, 3 and 6. It comes first in each
// list below, and the checks on lanes()[0] count on that place.
constexpr uint32_t kLogged = RuleLane::kRuleAsLogged;

// A log already replayed to its end, from which a test can take several traces: the constructor
// feeds the lines and finishes the replay, and trace() only writes out what the replay then holds.
// The order of the members matters. The replay is given the address of node, so node is declared
// before it, which builds node first and destroys it last.
struct Traced {
    Traced(const std::string& log, const std::vector<uint32_t>& rules)
        : replay(rules, std::nullopt, &node, kYear) {
        // Here log is the constructor's text, which hides the member of the same name that
        // captures log output.
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) replay.feed(line);
        // Comes after the last line and before any trace is taken, so each trace a test asks for
        // describes the whole log.
        replay.finish();
    }
    // Writes the trace as text and reads it back, so the tests judge the JSON a viewer would get
    // and not the writer's own structures. Null markers give a trace of the replay alone. The
    // input only points at the replay and the markers, so both have to live through the call, and
    // a text that does not parse fails the running test in readTrace.
    Json trace(const std::vector<TraceMarker>* markers = nullptr,
               TraceClock clock = TraceClock::Realtime) {
        TraceInput input;
        input.replay = &replay;
        input.source = "hand-made log";
        input.clock = clock;
        input.markers = markers;
        return readTrace(traceJson(input));
    }
    oxa_test::TestEnv env;
    oxa_test::LogCapture log;  // what the replayed receivers log
    NodeCapture node;
    Replay replay;
};

// A game from 200 to 500 ms, and again from 600 ms to the end.
HandLog twoGames() {
    // The added sample leaves the second game without an end in the log, so the writer has to
    // close that slice itself.
    HandLog log = gameScene();
    log.sample(600, 85, "HIGH");
    return log;
}

// One line of text per entry, so that two lists compare as text and a mismatch shows which entry
// differs. An empty list gives "", which is how the tests say that a trace has no problems.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The wall clock of a hand-made log's time, as the trace gives it: the log is in local time.
int64_t wallUs(int64_t ms) {
    // kOriginMs holds local clock fields counted as if they were UTC. gmtime_r takes those fields
    // out unchanged and mktime reads them again as local time. In a zone one hour ahead of UTC,
    // 10:00:00 so becomes 09:00:00 UTC, 3600 seconds less.
    const time_t seconds = time_t((kOriginMs + ms) / 1000);
    struct tm fields;
    gmtime_r(&seconds, &fields);
    // gmtime_r leaves this at 0, which would tell mktime that summer time is off; -1 lets it
    // decide from the date and the zone.
    fields.tm_isdst = -1;
    // mktime counts whole seconds, so the milliseconds cut off above are added back before the
    // step to microseconds. With an origin on a whole second, 1250 ms goes through mktime as 1
    // second and gets its 250 ms back here.
    return (int64_t(mktime(&fields)) * 1000 + (kOriginMs + ms) % 1000) * 1000;
}

}  // namespace

TEST(TraceWriter, EveryTraceHoldsToTheFormat) {
    HandLog oddNames;
    // Quotes and a backslash need escaping, 0xff and 0xfe are not UTF-8, and 0x01 and the tabs are
    // control characters. Copied as they are, they would make the file invalid JSON.
    oddNames.start("com.\"quoted\\game\"")
            .foreground(50, kSamplingTid, "com.\"quoted\\game\"", "bad\xff\xfe utf-8 \x01 é ☃")
            .sample(100, 85, "HIGH")
            .event(200, "AUDIOTRACK", "CONSTRUCT", 600, "caller\twith\ttabs");
    // These lines fall while the second game is still on. With the threshold raised from 17 to 50,
    // the sample of 40 is LOW, where the old threshold would have made it HIGH.
    HandLog settings = twoGames();
    settings.line(700, kBinderTid, "Set fake result = NON-GAME")
            .line(800, kBinderTid, "classifier changed, from 4 to 1")
            .line(900, kBinderTid, "GPU utilization threshold changed from 17 to 50")
            .sample(1000, 40, "LOW", 50)
            .line(1100, kBinderTid, "Service disabled");
    // The start line arrives 100 ms into the second game, whose slice must still be closed for the
    // trace to hold to the format.
    HandLog restarted = twoGames();
    restarted.line(700, kMainTid, "platform: sim8450, version=1.20");
    const struct {
        const char* name;
        std::string log;
        std::vector<uint32_t> rules;
    } rows[] = {
            {"a game that is still on at the end", twoGames().text(), {kLogged}},
            {"names that are not plain text", oddNames.text(), {kLogged}},
            {"settings, a forced verdict and a disable", settings.text(), {kLogged, 1, 6}},
            {"a service that started again inside a game", restarted.text(), {kLogged, 3}},
            {"nothing of the service", "", {kLogged}},
    };
    for (const auto& row : rows) {
        Traced t(row.log, row.rules);
        const Json trace = t.trace();
        EXPECT_EQ("", joined(traceProblems(trace))) << row.name;
        EXPECT_EQ("realtime", trace.at("otherData").at("clock").text) << row.name;
        // One track per entry of the rule list, even for the empty log, where a lane has nothing
        // to show.
        for (size_t i = 0; i < t.replay.lanes().size(); ++i) {
            // Left unset because only the finding counts here; the values are not read.
            int64_t pid, tid;
            EXPECT_TRUE(findThread(trace, t.replay.lanes()[i]->name(), &pid, &tid))
                    << row.name << ": a track per lane";
        }
    }
}

TEST(TraceWriter, GameSlicesAreTheLanesTimesInGame) {
    // Rule 1 runs beside the logged rule over the same lines, so a slice written to the wrong
    // track would show in one of the two comparisons.
    Traced t(twoGames().text(), {kLogged, 1});
    const Json trace = t.trace();
    for (const auto& lane : t.replay.lanes()) {
        int64_t pid = 0, tid = 0;
        ASSERT_TRUE(findThread(trace, lane->name(), &pid, &tid)) << lane->name();
        std::vector<std::string> slices;
        // Start and reason of the slice now open. One string is enough because the game slices of
        // a lane follow one another and do not nest.
        std::string open;
        for (const Json* e : timedEvents(trace)) {
            if (int64_t(e->at("pid").number) != pid || int64_t(e->at("tid").number) != tid)
                continue;
            const std::string& ph = e->at("ph").text;
            const std::string ts = std::to_string(int64_t(e->at("ts").number));
            if (ph == "B") open = ts + " " + e->at("args").at("reason").text;
            if (ph == "E") slices.push_back(std::string(open).append(" to ").append(ts));
        }
        std::vector<std::string> expected;
        // The expected slices come from the lane's changes. A change to game begins one, and the
        // next change ends it; the last change has no successor and ends at the replay's last
        // time. Here the changes at 200, 500 and 600 ms give two slices, 200 to 500 and 600 to the
        // end.
        for (size_t i = 0; i < lane->changes().size(); ++i) {
            const VerdictChange& c = lane->changes()[i];
            if (c.verdict != android::kModeGame) continue;
            const int64_t end = i + 1 < lane->changes().size() ? lane->changes()[i + 1].cause.timeMs
                                                               : t.replay.lastMs();
            // wallUs adds kOriginMs itself, so it is taken off the log's times first.
            expected.push_back(std::to_string(wallUs(c.cause.timeMs - kOriginMs)) + " " + c.reason +
                               " to " + std::to_string(wallUs(end - kOriginMs)));
        }
        EXPECT_EQ(joined(expected), joined(slices)) << lane->name();
    }
    // Rule 4 was a game twice, the second time still at the end; rule 1 never, without HWC.
    EXPECT_EQ(3u, t.replay.lanes()[0]->changes().size());
    // With no changes the expected text above was empty, so the comparison also showed that this
    // track has no slices.
    EXPECT_TRUE(t.replay.lanes()[1]->changes().empty());
}

TEST(TraceWriter, OtherClocksMoveEveryTimeAlike) {
    Traced t(twoGames().text(), {kLogged});
    // timedEvents returns pointers into the trace it is given, so the trace needs a name and must
    // outlive the list; a temporary would leave the pointers dangling. The same holds for booted
    // below.
    const Json wallTrace = t.trace();
    const std::vector<const Json*> wall = timedEvents(wallTrace);
    struct timespec real, boot;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // Seconds and nanoseconds are subtracted apart, and the second difference may have the other
    // sign. A boot clock of 50.1 s against a real one of 100.9 s gives -50 s and -0.8 s, together
    // -50.8 s.
    const double offsetUs =
            double(boot.tv_sec - real.tv_sec) * 1e6 + double(boot.tv_nsec - real.tv_nsec) / 1e3;
    const Json booted = t.trace(nullptr, TraceClock::Boottime);
    EXPECT_EQ("boottime", booted.at("otherData").at("clock").text);
    const std::vector<const Json*> moved = timedEvents(booted);
    // The loop below indexes both lists by the same i, so different lengths have to stop the test
    // here.
    ASSERT_EQ(wall.size(), moved.size());
    const double shift = moved[0]->at("ts").number - wall[0]->at("ts").number;
    // Measured a moment apart from the trace's own reading, and never near a second off.
    EXPECT_NEAR(offsetUs, shift, 1e6);
    // The shift must be the same to the last digit, since a clock read anew for each event would
    // bend the distances between them. Doubles can carry this: whole microseconds near 1.8e15 are
    // below 2^53.
    for (size_t i = 0; i < wall.size(); ++i) {
        EXPECT_EQ(shift, moved[i]->at("ts").number - wall[i]->at("ts").number) << "event " << i;
    }
}

TEST(TraceMarkers, ReadBackLines) {
    // Fraction digits count as microseconds, so 12.000001 gives 12000001. The tid follows the last
    // dash of the task part: "my task name-with-dashes-99" is thread 99. The pid comes from the
    // marker's own text. A value follows the last bar, so "C|7|a|b|c|42" is the name "a|b|c" with
    // 42, and for S the value is the number that tells async slices apart. Rows that are no marker
    // fill the other fields with zeros nobody reads.
    const struct {
        const char* line;
        bool marker;
        char kind;
        int32_t pid, tid;
        const char* task;
        int64_t timeUs;
        const char* name;
        int64_t value;
    } rows[] = {
            {"  oxa-host-4250  [003] .... 1797933600.200000: tracing_mark_write: B|4242|oxa 1",
             true, 'B', 4242, 4250, "oxa-host", 1797933600200000, "oxa 1", 0},
            {"<...>-17 [000] d..3 12.000001: tracing_mark_write: E|16", true, 'E', 16, 17, "<...>",
             12000001, "", 0},
            {"  OrvexaService-4251  ( 4242) [002] ...1 7.000002: tracing_mark_write: E|4242", true,
             'E', 4242, 4251, "OrvexaService", 7000002, "", 0},  // with the tgid column
            {"a [b]-5 [002] .... 7.000002: tracing_mark_write: E|4242", true, 'E', 4242, 5, "a [b]",
             7000002, "", 0},
            {"Binder:4242_2-4251 [001] ...1 5.5000000: tracing_mark_write: E|1", false, 0, 0, 0, "",
             0, "", 0},  // seven digits of fraction
            {"my task name-with-dashes-99 [001] .... 5.000000: tracing_mark_write: "
             "C|4242|oxa verdict|-1",
             true, 'C', 4242, 99, "my task name-with-dashes", 5000000, "oxa verdict", -1},
            {"t-1 [000] .... 1.000000: tracing_mark_write: C|7|a|b|c|42", true, 'C', 7, 1, "t",
             1000000, "a|b|c", 42},
            {"t-1 [000] .... 1.000000: tracing_mark_write: S|7|load|12", true, 'S', 7, 1, "t",
             1000000, "load", 12},
            {"t-1 [000] .... 1.000000: tracing_mark_write: C|7|no value|", false, 0, 0, 0, "", 0,
             "", 0},
            {"t-1 [000] .... 1.000000: tracing_mark_write: X|7|what", false, 0, 0, 0, "", 0, "", 0},
            {"t-x [000] .... 1.000000: tracing_mark_write: E|7", false, 0, 0, 0, "", 0, "", 0},
            {"C|4242|oxa verdict|1", false, 0, 0, 0, "", 0, "", 0},  // as written: no time
            {"# tracer: nop", false, 0, 0, 0, "", 0, "", 0},
            {"", false, 0, 0, 0, "", 0, "", 0},
    };
    for (const auto& row : rows) {
        // New for each row, so a field that the parser failed to set cannot pass with the value of
        // the row before.
        TraceMarker marker;
        MarkerCounts counts;
        ASSERT_EQ(row.marker, parseMarkerLine(row.line, &marker, &counts)) << row.line;
        if (!row.marker) continue;
        EXPECT_EQ(row.kind, char(marker.kind)) << row.line;
        EXPECT_EQ(row.pid, marker.pid) << row.line;
        EXPECT_EQ(row.tid, marker.tid) << row.line;
        EXPECT_EQ(row.task, marker.task) << row.line;
        EXPECT_EQ(row.timeUs, marker.timeUs) << row.line;
        EXPECT_EQ(row.name, marker.name) << row.line;
        EXPECT_EQ(row.value, marker.value) << row.line;
    }
    // One set of counts goes through all four lines this time, so that the totals add up.
    MarkerCounts counts;
    TraceMarker marker;
    for (const char* line :
         {"C|1|a|1", "t-1 [000] .... 1.000000: tracing_mark_write: Q|1", "# tracer: nop", "E|1"})
        parseMarkerLine(line, &marker, &counts);
    // The two bare markers, "C|1|a|1" and "E|1". The Q line has a time but an unknown kind and is
    // the malformed one, while the comment line counts as neither.
    EXPECT_EQ(2u, counts.withoutTime);
    EXPECT_EQ(1u, counts.malformed);
    // Lines count from 1, and a marker without a time is enough to be the first bad one.
    EXPECT_EQ(1u, counts.firstBadLine);
}

TEST(TraceMarkers, MergedCutOffAtEitherEnd) {
    // The capture began inside a slice on one thread and ended inside one on another.
    const std::vector<std::string> lines = {
            "h-11 [000] .... 1797933600.150000: tracing_mark_write: E|4242",
            "h-11 [000] .... 1797933600.160000: tracing_mark_write: B|4242|oxa 1",
            "h-11 [000] .... 1797933600.160100: tracing_mark_write: E|4242",
            "h-12 [001] .... 1797933600.170000: tracing_mark_write: C|4242|oxa verdict|1",
            "h-12 [001] .... 1797933600.180000: tracing_mark_write: S|4242|load|3",
            "h-12 [001] .... 1797933600.190000: tracing_mark_write: F|4242|load|3",
            "h-13 [002] .... 1797933600.200000: tracing_mark_write: B|4242|still open",
    };
    std::vector<TraceMarker> markers;
    MarkerCounts counts;
    for (const std::string& line : lines) {
        TraceMarker m;
        if (parseMarkerLine(line, &m, &counts)) markers.push_back(m);
    }
    // All seven lines parse, so whatever is absent from the merged list below was dropped by the
    // writer and not by the parser.
    ASSERT_EQ(lines.size(), markers.size());
    Traced t(twoGames().text(), {kLogged});
    const Json trace = t.trace(&markers);
    EXPECT_EQ("", joined(traceProblems(trace)));
    std::vector<std::string> merged;
    for (const Json* e : timedEvents(trace)) {
        // Keeps the marking process and passes over the replay's own tracks.
        if (int64_t(e->at("pid").number) != 4242) continue;
        merged.push_back(e->at("ph").text + " " + std::to_string(int64_t(e->at("tid").number)) +
                         " " + e->at("name").text);
    }
    // Seven lines go in and seven events come out, but not the same ones: the E at .150000 has no
    // begin and is dropped, and thread 13 gets an E it never wrote. S and F turn into the async
    // pair b and e, and an E has no name, hence the trailing blank.
    EXPECT_EQ(joined({"B 11 oxa 1", "E 11 ", "C 12 oxa verdict", "b 12 load", "e 12 load",
                      "B 13 still open", "E 13 "}),
              joined(merged));
    int64_t pid, tid;
    EXPECT_TRUE(findThread(trace, "h (marked)", &pid, &tid));
    // The marking process is named as well: the viewer showed the host as a bare pid.
    std::string processName;
    // Goes through the raw array because timedEvents leaves metadata out.
    for (const Json& e : trace.at("traceEvents").items) {
        if (e.at("ph").text == "M" && e.at("name").text == "process_name" &&
            int64_t(e.at("pid").number) == kServicePid) {
            processName = e.at("args").at("name").text;
        }
    }
    EXPECT_EQ("OrvexaService host (pid 4242, marked)", processName);
}

// What the viewer shows of the inputs reads without the source: HWC and EGL by the names of
// their states (a counter "HWC state 12" meant nothing there), every setting with its words
// and its line, interval changes among them.
TEST(TraceWriter, InputsReadByName) {
    // The numbers in the remarks are positions in the log, and the settings check at the end
    // expects them as @5, @10 and @11. A line put in before them moves them all.
    HandLog log;
    log.start("com.game")
            .line(50, kMainTid, "sampling interval changed from 1000 to 100")  // line 5
            .sample(100, 85, "HIGH")
            .event(200, "HWC", "GAME_SCENE", 500)
            .event(300, "EGL", "CREATE_CONTEXT", 600)
            .event(400, "EGL", "DESTROY_CONTEXT", 600)
            .line(500, kBinderTid, "GPU utilization threshold changed from 17 to 50")  // line 10
            .line(600, kBinderTid, "Set fake result = GAME")                           // line 11
            .sample(700, 40, "LOW", 50);
    Traced t(log.text(), {kLogged});
    const Json trace = t.trace();
    EXPECT_EQ("", joined(traceProblems(trace)));
    // A state lasts until the next one of its track, or to the last line at 700 ms when none
    // follows.
    const struct {
        const char* track;
        std::vector<std::string> slices;
    } tracks[] = {
            {"HWC", {"GAME_SCENE 200 to 700"}},
            {"EGL", {"CREATE_CONTEXT 300 to 400", "DESTROY_CONTEXT 400 to 700"}},
    };
    for (const auto& row : tracks) {
        int64_t pid = 0, tid = 0;
        ASSERT_TRUE(findThread(trace, row.track, &pid, &tid)) << row.track;
        std::vector<std::string> slices;
        std::string open;
        for (const Json* e : timedEvents(trace)) {
            if (int64_t(e->at("pid").number) != pid || int64_t(e->at("tid").number) != tid)
                continue;
            // Back to milliseconds from the log's origin, the scale the log above is written in.
            const int64_t ms = (int64_t(e->at("ts").number) - wallUs(0)) / 1000;
            // At 400 ms one EGL state ends and the next begins, and timedEvents keeps the file's
            // order for equal times. The writer must put the E first: a B before it would replace
            // open, and the first slice would read "DESTROY_CONTEXT 400 to 400".
            if (e->at("ph").text == "B") open = e->at("name").text + " " + std::to_string(ms);
            if (e->at("ph").text == "E") slices.push_back(open + " to " + std::to_string(ms));
        }
        EXPECT_EQ(joined(row.slices), joined(slices)) << row.track;
    }
    std::vector<std::string> settings;
    for (const Json* e : timedEvents(trace)) {
        const std::string& ph = e->at("ph").text;
        EXPECT_FALSE(ph == "C" && e->at("name").text.find("state") != std::string::npos)
                << e->at("name").text;
        // Other instants are passed over; only one with a "setting" argument tells of a changed
        // setting.
        if (ph != "i" || !e->at("args").has("setting")) continue;
        settings.push_back(e->at("args").at("setting").text + " @" +
                           std::to_string(int64_t(e->at("args").at("line").number)));
    }
    EXPECT_EQ(joined({"interval 100 ms @5", "threshold 50 @10", "forced: GAME @11"}),
              joined(settings));
}

TEST(TraceWriter, JsonStrings) {
    const struct {
        std::string text;
        std::string json;
    } rows[] = {
            {"", "\"\""},
            {"plain", "\"plain\""},
            {"\"\\", "\"\\\"\\\\\""},
            {"a\nb\t\x01\x7f", "\"a\\u000ab\\u0009\\u0001\\u007f\""},
            {"é☃\xf0\x9f\x8e\xae", "\"é☃\xf0\x9f\x8e\xae\""},
            {"\xff", "\"\xef\xbf\xbd\""},
            {"\xc3", "\"\xef\xbf\xbd\""},                                  // cut short
            {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
            {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.json, jsonString(row.text)) << row.text;
        Json parsed;
        std::string error;
        // The reader has to accept each result too, so the expected texts in the table are
        // themselves held to being JSON.
        EXPECT_TRUE(parseJson(jsonString(row.text), &parsed, &error)) << row.text << ": " << error;
    }
}
