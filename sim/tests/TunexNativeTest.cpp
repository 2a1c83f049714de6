// The foreground package of the simulated performance service.
#include <platform/tunexnative.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

namespace {

constexpr char kForeground[] = "sim/foreground_package";

}  // namespace

TEST(TunexNative, ReportsTheFirstLineOfTheForegroundFile) {
    oxa_test::TestEnv env;
    const struct {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        const char* package;
    } rows[] = {
            {"missing", std::nullopt, ""},
            {"empty", "", ""},
            {"bare name", "com.game.one", "com.game.one"},
            {"LF line end", "com.game.one\n", "com.game.one"},
            {"CRLF line end", "com.game.one\r\n", "com.game.one"},
            {"more lines", "com.game.one\ncom.other\n", "com.game.one"},
            {"empty first line", "\ncom.game.one\n", ""},
    };
    for (const auto& row : rows) {
        if (row.content) {
            env.writeFile(kForeground, *row.content);
        } else {
            env.removeFile(kForeground);
        }
        const char* package = TunexNative_getPackName();
        ASSERT_NE(nullptr, package) << row.name;
        EXPECT_STREQ(row.package, package) << row.name;
    }
}

TEST(TunexNative, TextStaysValidWhileOtherThreadsCall) {
    oxa_test::TestEnv env;
    env.writeFile(kForeground, "com.first\n");
    const char* mine = TunexNative_getPackName();
    env.writeFile(kForeground, "com.second\n");
    std::string theirs;
    std::thread([&theirs] { theirs = TunexNative_getPackName(); }).join();
    EXPECT_EQ("com.second", theirs);
    EXPECT_STREQ("com.first", mine) << "another thread's call must not change this thread's text";
    EXPECT_STREQ("com.second", TunexNative_getPackName());
}

TEST(TunexNative, ConcurrentCallersGetWholeNames) {
    oxa_test::TestEnv env;
    const std::string path = env.device(kForeground);
    const std::vector<std::string> names = {"com.game.alpha", "com.b"};
    oxa_test::replaceFile(path, names[0] + "\n");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                const std::string name = TunexNative_getPackName();
                if (name != names[0] && name != names[1]) ++wrong;
            }
        });
    }
    std::thread changer([&] {
        for (size_t n = 1; !stop; ++n) oxa_test::replaceFile(path, names[n % 2] + "\n");
    });
    for (std::thread& caller : callers) caller.join();
    stop = true;
    changer.join();
    EXPECT_EQ(0, wrong.load());
}
