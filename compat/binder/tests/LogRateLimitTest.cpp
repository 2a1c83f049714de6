// The limiter of a warning that a peer can provoke at will: every call is either a line that
// goes out or counted in the "N more" of the next one, and lines go out at most once an
// interval. Time is given to it, so nothing here waits.
#include "LogRateLimit.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestEnv.h"

using namespace android;

namespace {

constexpr nsecs_t kInterval = 1000000000LL;  // a second

// What the limiter made of calls at `times` (monotonic, in nanoseconds).
struct Tally {
    size_t lines = 0;
    size_t sumOfHeldBack = 0;
    std::vector<nsecs_t> lineTimes;
    // Calls refused since the line before, checked against that line's count.
    std::vector<size_t> refusedBefore;
    std::vector<size_t> reported;
};

Tally run(const std::vector<nsecs_t>& times) {
    LogRateLimit limit(kInterval);
    Tally tally;
    size_t refused = 0;
    for (const nsecs_t t : times) {
        size_t suppressed = 12345;
        if (limit.allowAt(t, &suppressed)) {
            ++tally.lines;
            tally.sumOfHeldBack += suppressed;
            tally.lineTimes.push_back(t);
            tally.refusedBefore.push_back(refused);
            tally.reported.push_back(suppressed);
            refused = 0;
        } else {
            ++refused;
        }
    }
    return tally;
}

// Calls every `step` from `from` for `count` calls.
void every(std::vector<nsecs_t>* times, nsecs_t from, nsecs_t step, int count) {
    for (int i = 0; i < count; ++i) times->push_back(from + i * step);
}

}  // namespace

TEST(LogRateLimit, EveryCallIsALineOrCountedInTheNext) {
    oxa_test::TestEnv env;
    const nsecs_t ms = 1000000LL;
    struct Row {
        const char* what;
        std::vector<nsecs_t> times;  // the last call comes an interval after the one before
    };
    std::vector<Row> rows;
    {
        Row steady{"a call every 10 ms for three seconds", {}};
        every(&steady.times, 5 * kInterval, 10 * ms, 300);
        rows.push_back(steady);
    }
    {
        Row bursts{"bursts of 50, each a little over a second apart", {}};
        for (int b = 0; b < 4; ++b) every(&bursts.times, b * (kInterval + 7 * ms), ms / 10, 50);
        rows.push_back(bursts);
    }
    {
        Row gap{"a flood, a quiet spell of five seconds, a flood", {}};
        every(&gap.times, 0, 3 * ms, 700);
        every(&gap.times, 7 * kInterval, 3 * ms, 700);
        rows.push_back(gap);
    }
    {
        Row edge{"calls exactly an interval apart and just under", {}};
        for (int i = 0; i < 6; ++i) {
            edge.times.push_back(i * kInterval);
            edge.times.push_back((i + 1) * kInterval - 1);
        }
        rows.push_back(edge);
    }
    for (Row& row : rows) {
        // A last call after a full interval, so that every refusal is reported by some line.
        row.times.push_back(row.times.back() + kInterval);
        const Tally tally = run(row.times);
        EXPECT_EQ(row.times.size(), tally.lines + tally.sumOfHeldBack) << row.what;
        ASSERT_EQ(tally.lines, tally.reported.size()) << row.what;
        for (size_t i = 0; i < tally.lines; ++i) {
            EXPECT_EQ(tally.refusedBefore[i], tally.reported[i]) << row.what << ", line " << i;
            if (i > 0) {
                EXPECT_GE(tally.lineTimes[i] - tally.lineTimes[i - 1], kInterval)
                        << row.what << ", line " << i;
            }
        }
        // Over more than two seconds of calls, more than one line went out, each telling its
        // own count: a count carried over from line to line shows here.
        EXPECT_GE(tally.lines, 3u) << row.what;
    }
}
