/*
 * Exercises small Android utility classes and calls one at a time: reference counting, UTF-8 and
 * UTF-16 conversion, ordering of 16-bit strings, a sorted map, threads, properties and logging.
 * The reference and thread tests share one technique: they keep a weak pointer and try to promote
 * it, which tells whether the object still lives without keeping it alive. Thread tests steer a
 * small loop through atomics, since the test and the running thread touch them at once. The
 * property test supplies its own property file, and the log test reads its lines back from a
 * capture.
 */
#include <cutils/properties.h>
#include <log/log.h>
#include <log/log_sink.h>
#include <utils/KeyedVector.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Thread.h>
#include <utils/Unicode.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include <sim/DevicePaths.h>

#include "TestEnv.h"

using namespace android;

namespace {

std::u16string units(const String16& s) { return std::u16string(s.string(), s.size()); }

// Reports through pointers to atomics the test owns, because the deletion flag has to be read
// after the object is gone. Both atomics must outlive the object.
struct Counted : public RefBase {
    explicit Counted(std::atomic<int>* firstRefs, std::atomic<bool>* deleted)
        : mFirstRefs(firstRefs), mDeleted(deleted) {}
    ~Counted() override { *mDeleted = true; }
    void onFirstRef() override { ++*mFirstRefs; }
    std::atomic<int>* mFirstRefs;
    std::atomic<bool>* mDeleted;
};

}  // namespace

TEST(RefBase, FirstRefOnceAndLastStrongDeletes) {
    std::atomic<int> firstRefs{0};
    std::atomic<bool> deleted{false};
    Counted* raw = new Counted(&firstRefs, &deleted);
    EXPECT_EQ(0, firstRefs.load()) << "onFirstRef must wait for the first strong reference";
    wp<Counted> weak;
    {
        sp<Counted> a = raw;
        EXPECT_EQ(1, firstRefs.load());
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the second reference
        sp<Counted> b = a;
        // A weak reference leaves the strong count alone, so a and b alone make the 2 expected
        // next.
        weak = a;
        EXPECT_EQ(2, raw->getStrongCount());
        // The promoted pointer is a temporary that ends with this statement; kept in a variable
        // outside the block, it would hold off the deletion checked below.
        EXPECT_NE(nullptr, weak.promote());
    }
    EXPECT_EQ(1, firstRefs.load());
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(nullptr, weak.promote()) << "a dead object cannot be promoted";
}

TEST(String16, Utf8RoundTrip) {
    const struct {
        const char* utf8;
        std::u16string utf16;
    } rows[] = {
            {"", u""},
            {"com.game", u"com.game"},
            {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
            {"\xE2\x82\xAC", u"\u20AC"},
            {"\xF0\x9F\x8E\xAE", u"\U0001F3AE"},  // a surrogate pair
    };
    for (const auto& row : rows) {
        String16 s(row.utf8);
        EXPECT_EQ(row.utf16, units(s)) << row.utf8;
        EXPECT_STREQ(row.utf8, String8(s).string()) << row.utf8;
    }
}

TEST(String16, InvalidInputBecomesReplacementCharacter) {
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the b would become part of the escape.
    EXPECT_EQ(u"a\uFFFDb", units(String16("a\xFF"
                                          "b")));
    EXPECT_EQ(u"\uFFFD\uFFFD", units(String16("\xE2\x82"))) << "each byte of a cut sequence";
    // 0xD800 is the first half of a surrogate pair with no second half. The closing 0 is needed
    // because the string is passed without a length.
    const char16_t lone[] = {u'x', char16_t(0xD800), 0};
    EXPECT_STREQ("x\xEF\xBF\xBD", String8(String16(lone)).string());
}

TEST(Strzcmp16, UnsignedUnitsThenLength) {
    const struct {
        std::u16string a, b;
        int sign;
    } rows[] =
            {
                    {u"abc", u"abc", 0},  {u"ab", u"abc", -1}, {u"abc", u"ab", 1},
                    {u"B", u"a", -1},     {u"", u"", 0},       {u"", u"a", -1},
                    {u"\uFFFF", u"a", 1},  // unsigned: 0xFFFF sorts after 'a'
            };
    for (const auto& row : rows) {
        const int r = strzcmp16(row.a.data(), row.a.size(), row.b.data(), row.b.size());
        // Reduces the result to -1, 0 or 1, so a row fixes only the sign and not the size of the
        // difference.
        EXPECT_EQ(row.sign, (r > 0) - (r < 0))
                << String8(String16(row.a.data(), row.a.size())).string() << " vs "
                << String8(String16(row.b.data(), row.b.size())).string();
    }
}

TEST(KeyedVector, SortedUniqueAddReplaces) {
    KeyedVector<String16, int> kv;
    kv.add(String16("b"), 1);
    kv.add(String16("a"), 2);
    kv.add(String16("ab"), 3);
    // The keys went in as b, a, ab and sort as a, ab, b, so ab sits at index 1 and the size stays
    // 3.
    EXPECT_EQ(1, kv.add(String16("ab"), 4)) << "replacing returns the existing index";
    ASSERT_EQ(3u, kv.size());
    EXPECT_EQ(String16("a"), kv.keyAt(0));
    EXPECT_EQ(String16("ab"), kv.keyAt(1));
    EXPECT_EQ(4, kv.valueAt(1));
    EXPECT_EQ(NAME_NOT_FOUND, kv.indexOfKey(String16("A")));
    EXPECT_EQ(2, kv.indexOfKey(String16("b")));
}

namespace {

// Returning true asks for another pass. With the default stopAt of 3, passes one and two return
// true and the third ends the loop. The counter is not reset between runs.
struct Looper : public Thread {
    std::atomic<int> loops{0};
    std::atomic<int> stopAt{3};
    bool threadLoop() override { return ++loops < stopAt; }
};

}  // namespace

TEST(Thread, LoopsUntilFalseAndRefusesSecondRun) {
    sp<Looper> t = new Looper();
    // Set before run() and too high to be reached here, so the loop ends by the exit request and
    // not by its own count.
    t->stopAt = 1 << 30;
    ASSERT_EQ(NO_ERROR, t->run("looper"));
    EXPECT_EQ(INVALID_OPERATION, t->run("looper"));
    ASSERT_TRUE(oxa_test::waitFor([&] { return t->loops > 3; }));
    t->requestExitAndWait();
    EXPECT_FALSE(t->isRunning());
    // Read after the wait for the thread's end, so the count no longer moves; the second run
    // counts on from it.
    const int after = t->loops;
    EXPECT_EQ(NO_ERROR, t->run("looper")) << "a finished thread can run again";
    t->requestExitAndWait();
    EXPECT_GE(t->loops.load(), after);
}

TEST(Thread, HoldsItselfWhileRunning) {
    wp<Looper> weak;
    {
        sp<Looper> t = new Looper();
        t->stopAt = 1 << 30;
        weak = t;
        t->run("held");
    }
    sp<Looper> again = weak.promote();
    ASSERT_NE(nullptr, again) << "the running thread keeps its object alive";
    again->requestExitAndWait();
    // Drops the test's own strong reference; while it is held, promote() keeps succeeding and the
    // wait below could not succeed.
    again.clear();
    EXPECT_TRUE(oxa_test::waitFor([&] { return weak.promote() == nullptr; }))
            << "the thread lets go of its object once it has ended";
}

TEST(Thread, EndingThreadFreesAnObjectNobodyElseHolds) {
    // The loop ends by itself after its caller let go, so the thread drops the last
    // reference; the sanitizers catch any use of the object after that.
    wp<Looper> weak;
    {
        sp<Looper> t = new Looper();
        // Low enough for the loop to finish unaided: nothing in this test requests an exit.
        t->stopAt = 50;
        weak = t;
        ASSERT_EQ(NO_ERROR, t->run("last"));
    }
    EXPECT_TRUE(oxa_test::waitFor([&] { return weak.promote() == nullptr; }));
}

TEST(Properties, FileValuesDefaultsAndLimit) {
    oxa_test::TestEnv env;
    env.writeFile(oxa_sim::kPropertyFile, "# comment\nro.board.platform = sim8450\nempty=\n" +
                                                  std::string("long=") + std::string(200, 'x') +
                                                  "\n");
    char value[PROPERTY_VALUE_MAX];
    // The spaces around the equals sign are not part of name or value: the result is 7, the length
    // of sim8450.
    EXPECT_EQ(7, property_get("ro.board.platform", value, ""));
    EXPECT_STREQ("sim8450", value);
    // An empty value counts as unset, so the default is copied and its length, 3, returned.
    EXPECT_EQ(3, property_get("empty", value, "def"));
    EXPECT_STREQ("def", value);
    EXPECT_EQ(0, property_get("missing", value, ""));
    EXPECT_STREQ("", value);
    // The 200 characters are cut to leave room for the terminating zero, and the length returned
    // is that of the cut value.
    EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("long", value, ""));
}

TEST(Log, ThreadtimeFormatAndSink) {
    char line[256];
    oxa_log_format_line(line, sizeof(line), ANDROID_LOG_DEBUG, "OxaService", "hello");
    EXPECT_TRUE(std::regex_match(
            line,
            std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [ \d]{5} [ \d]{5} D OxaService: hello)")))
            << line;
    // Created after the formatting check, and read once both calls below have logged, hence
    // exactly two lines. The null tag of the first arrives as an empty string.
    oxa_test::LogCapture capture;
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "n=%d", 5);
    ALOG(LOG_INFO, "T", "%s", "x");
    const auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
    EXPECT_EQ("", lines[0].tag);
    EXPECT_EQ("n=5", lines[0].text);
    EXPECT_EQ("T", lines[1].tag);
}
