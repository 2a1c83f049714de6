// The foreground package of the simulated performance service.
#include <platform/tunexnative.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sim/DevicePaths.h>

#include "TestEnv.h"

namespace {

// Checks that TunexNative_getPackName returns the first line of the foreground file as it is at
// the moment of the call, although the name is kept between calls. The tests change the file by
// replacement, in place, through links and by swapping its folder, then ask again. Others cover
// threads and a forked child: the returned text belongs to the calling thread, and a child must
// notice changes by itself.
constexpr const char* kForeground = oxa_sim::kForegroundPackage;

// Writes `content` over the file in place, as an editor or `echo >` does: no rename.
void rewriteInPlace(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffered text, so a write that fails only then is still caught by the
    // check below.
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

}  // namespace

TEST(TunexNative, ReportsTheFirstLineOfTheForegroundFile) {
    oxa_test::TestEnv env;
    // The line ends at the first LF and a CR before it is dropped. A missing file gives an empty
    // string, never null.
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
    // The text is copied inside the thread, since its pointer may not outlive the thread. The join
    // puts the whole call between this thread's two.
    std::thread([&theirs] { theirs = TunexNative_getPackName(); }).join();
    EXPECT_EQ("com.second", theirs);
    // Must be checked before this thread calls again, as its own next call may reuse the text.
    EXPECT_STREQ("com.first", mine) << "another thread's call must not change this thread's text";
    EXPECT_STREQ("com.second", TunexNative_getPackName());
}

TEST(TunexNative, ConcurrentCallersGetWholeNames) {
    oxa_test::TestEnv env;
    const std::string path = env.device(kForeground);
    // Neither name is a prefix of the other beyond "com.", and the lengths differ, so a torn or
    // mixed read matches neither.
    const std::vector<std::string> names = {"com.game.alpha", "com.b"};
    // Done before any caller starts, so none finds the file missing. Rewriting in place would not
    // do here: it truncates first, and a caller could rightly read an empty name.
    oxa_test::replaceFile(path, names[0] + "\n");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    callers.reserve(4);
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
    // Only after the callers are done, so the file changes during all their calls; the changer
    // loops until this is set, so joining it earlier would hang.
    stop = true;
    changer.join();
    EXPECT_EQ(0, wrong.load());
}

// The name is kept between calls; every way of changing the file must still be seen by the
// next call, as a test that writes the file and then sends an event expects.
TEST(TunexNative, EveryChangeOfTheFileIsSeenByTheNextCall) {
    oxa_test::TestEnv env;
    const std::string path = env.device(kForeground);
    const std::string other = env.device("elsewhere");
    // The rows build on each other and must keep their order: the truncation cuts "com.rewritten"
    // to its first 3 bytes, "com", and the hard link row expects the text the symlink row left in
    // `other`.
    const struct {
        const char* name;
        std::function<void()> change;
        const char* package;
    } rows[] = {
            {"renamed over", [&] { oxa_test::replaceFile(path, "com.renamed\n"); }, "com.renamed"},
            {"rewritten in place", [&] { rewriteInPlace(path, "com.rewritten\n"); },
             "com.rewritten"},
            {"truncated", [&] { ASSERT_EQ(0, truncate(path.c_str(), 3)); }, "com"},
            {"removed", [&] { env.removeFile(kForeground); }, ""},
            {"created in place", [&] { rewriteInPlace(path, "com.created"); }, "com.created"},
            {"a symlink whose target changes",
             [&] {
                 rewriteInPlace(other, "com.target.one\n");
                 env.removeFile(kForeground);
                 ASSERT_EQ(0, symlink(other.c_str(), path.c_str()));
                 // Asking here makes the name be kept for the first target; after that only the
                 // target changes, and the link itself looks the same as before.
                 EXPECT_STREQ("com.target.one", TunexNative_getPackName());
                 rewriteInPlace(other, "com.target.two\n");
             },
             "com.target.two"},
            {"a second link written through",
             [&] {
                 env.removeFile(kForeground);
                 // Both paths now name one inode, which is then written through the other path.
                 ASSERT_EQ(0, link(other.c_str(), path.c_str()));
                 EXPECT_STREQ("com.target.two", TunexNative_getPackName());
                 rewriteInPlace(other, "com.linked\n");
             },
             "com.linked"},
            {"the folder replaced",
             [&] {
                 env.removeFile(kForeground);
                 const std::string sim = env.device(oxa_sim::kSimFolder);
                 // The old folder lives on under another name, so anything still holding it open
                 // would miss the new file.
                 ASSERT_EQ(0, rename(sim.c_str(), env.device("sim.old").c_str()));
                 ASSERT_EQ(0, mkdir(sim.c_str(), 0700));
                 rewriteInPlace(path, "com.new.folder\n");
             },
             "com.new.folder"},
    };
    oxa_test::replaceFile(path, "com.first\n");
    EXPECT_STREQ("com.first", TunexNative_getPackName());
    for (const auto& row : rows) {
        row.change();
        EXPECT_STREQ(row.package, TunexNative_getPackName()) << row.name;
        // The second call finds the file unchanged and must give the same name as the first.
        EXPECT_STREQ(row.package, TunexNative_getPackName()) << row.name << ", asked again";
    }

    // Another device root is another file, even with the same content cached before.
    oxa_test::TestEnv second;
    second.writeFile(kForeground, "com.second.root\n");
    EXPECT_STREQ("com.second.root", TunexNative_getPackName());
}

// A forked child has the name and sees changes on its own, without taking the parent's.
TEST(TunexNative, ForkedChildSeesChangesOnItsOwn) {
    oxa_test::TestEnv env;
    env.writeFile(kForeground, "com.before\n");
    EXPECT_STREQ("com.before", TunexNative_getPackName());
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        // Plain comparisons, because a gtest failure recorded in the child would not reach the
        // parent; only the exit code does.
        bool ok = strcmp("com.before", TunexNative_getPackName()) == 0;
        env.writeFile(kForeground, "com.child\n");
        ok = ok && strcmp("com.child", TunexNative_getPackName()) == 0;
        // Leaves at once, without running the rest of the test or flushing output buffers copied
        // from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child shares the file but not the memory, so the parent still keeps "com.before" and has
    // to notice the write itself.
    EXPECT_STREQ("com.child", TunexNative_getPackName());
}
