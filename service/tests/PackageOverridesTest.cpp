// Per-package overrides: the file that keeps them across restarts, its bounds, and the verdict
// they give in the receiver, between the forced verdict and the rule.

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PackageOverrides.h"
#include "Process.h"
#include "SceneFixture.h"

using namespace android;
using oxa_test::SceneTest;

namespace {

constexpr const char* kFile = &PackageOverrides::kDevicePath[1];

using Entries = std::vector<std::pair<std::string, int32_t>>;

std::string fileOf(const Entries& entries) {
    return PackageOverrides::format(std::map<std::string, int32_t>(entries.begin(), entries.end()));
}

}  // namespace

// Written by one service, read whole by the next: the form the file takes round-trips.
TEST_F(SceneTest, OverridesKeptInTheirFileAcrossInstances) {
    {
        PackageOverrides first;
        EXPECT_EQ(NO_ERROR, first.open(mEnv.device(kFile))) << "a missing file is no overrides";
        EXPECT_TRUE(first.list().empty());
        std::string error;
        EXPECT_EQ(NO_ERROR, first.set("com.quorvel.stream", kModeGame, &error)) << error;
        EXPECT_EQ(NO_ERROR, first.set("com.quorvel.tube", kModeNonGame, &error)) << error;
        EXPECT_EQ(NO_ERROR, first.set("com.quorvel.tiles", kModeGame, &error)) << error;
        EXPECT_EQ(NO_ERROR, first.set("com.quorvel.tiles", kNoOverride, &error)) << error;
    }
    EXPECT_FALSE(mEnv.exists(std::string(kFile) + ".tmp")) << "no temporary file is left";
    PackageOverrides second;
    EXPECT_EQ(NO_ERROR, second.open(mEnv.device(kFile)));
    EXPECT_EQ((Entries{{"com.quorvel.stream", kModeGame}, {"com.quorvel.tube", kModeNonGame}}),
              second.list());
    EXPECT_EQ(kModeGame, second.find("com.quorvel.stream"));
    EXPECT_EQ(kNoOverride, second.find("com.quorvel.tiles"));
}

// A change that cannot be written is told and changes nothing: the service must not act on an
// override that the next start would not have.
TEST_F(SceneTest, AnOverrideThatCannotBeWrittenChangesNothing) {
    PackageOverrides overrides;
    ASSERT_EQ(NO_ERROR, overrides.open(mEnv.device(kFile)));
    std::string error;
    ASSERT_EQ(NO_ERROR, overrides.set("com.kept", kModeGame, &error)) << error;
    // The file's folder taken by a file of the same name: nothing can be written there.
    oxa_test::replaceFile(mEnv.device("data/oxa.moved"), "");
    ASSERT_EQ(0, rename(mEnv.device("data/oxa").c_str(), mEnv.device("data/oxa.moved2").c_str()));
    ASSERT_EQ(0, rename(mEnv.device("data/oxa.moved").c_str(), mEnv.device("data/oxa").c_str()));
    mLog.clear();
    EXPECT_NE(NO_ERROR, overrides.set("com.new", kModeGame, &error));
    EXPECT_NE(std::string::npos, error.find("cannot")) << error;
    EXPECT_EQ((Entries{{"com.kept", kModeGame}}), overrides.list());
    EXPECT_EQ(1u, mLog.texts(OXA_LOG_TAG).size()) << "the failure is logged once";
}

// A file that is not one this service wrote whole is never half-read: it is logged, moved
// aside as it was, and the service starts with none.
TEST_F(SceneTest, DamagedOverrideFilesAreSetAsideAndNoneAreUsed) {
    const std::string whole = fileOf({{"com.a", kModeGame}, {"com.b", kModeNonGame}});
    const struct {
        const char* name;
        std::string text;
        const char* problem;
    } rows[] = {
            {"cut before its count", whole.substr(0, whole.find("end ")), "ends before its count"},
            {"cut inside a line", whole.substr(0, whole.size() - 3), "has no line end"},
            {"count disagrees", fileOf({{"com.a", kModeGame}}) + "com.b game\n", "follows the end"},
            {"wrong count", whole.substr(0, whole.find("end ")) + "end 3\n", "counts other than"},
            {"not the header", "com.a game\nend 1\n", "line 1 is not the header"},
            {"a bad word", fileOf({}).substr(0, fileOf({}).find("end ")) + "com.a maybe\nend 1\n",
             "is not \"NAME game\""},
            {"a repeated package",
             fileOf({}).substr(0, fileOf({}).find("end ")) + "com.a game\ncom.a game\nend 2\n",
             "repeats a package"},
            {"binary",
             std::string("\x7f"
                         "ELF\0\0",
                         6),
             "line 1"},
    };
    oxa_test::makeDirectory(mEnv.device("data"), 0700);
    oxa_test::makeDirectory(mEnv.device("data/oxa"), 0700);
    for (const auto& row : rows) {
        mLog.clear();
        mEnv.writeFile(kFile, row.text);
        PackageOverrides overrides;
        EXPECT_EQ(BAD_VALUE, overrides.open(mEnv.device(kFile))) << row.name;
        EXPECT_TRUE(overrides.list().empty()) << row.name;
        EXPECT_FALSE(mEnv.exists(kFile)) << row.name;
        EXPECT_EQ(row.text, mEnv.readFile(std::string(kFile) + ".damaged")) << row.name;
        const std::vector<std::string> log = mLog.texts(OXA_LOG_TAG);
        ASSERT_EQ(1u, log.size()) << row.name;
        EXPECT_NE(std::string::npos, log[0].find("cannot be read")) << row.name << ": " << log[0];
        EXPECT_NE(std::string::npos, log[0].find(row.problem)) << row.name << ": " << log[0];
        EXPECT_NE(std::string::npos, log[0].find("moved aside")) << row.name << ": " << log[0];
        // The next change writes a sound file again.
        std::string error;
        EXPECT_EQ(NO_ERROR, overrides.set("com.c", kModeGame, &error)) << row.name << error;
        EXPECT_EQ(fileOf({{"com.c", kModeGame}}), mEnv.readFile(kFile)) << row.name;
    }
}

// Bounded like the launch memory, in pairs: the longest name and one more, the most entries
// and one more. A change refused changes nothing.
TEST_F(SceneTest, OverrideBoundsAndNames) {
    PackageOverrides overrides;  // in memory: the bound, not the file, is under test
    std::string error;
    const std::string longest(PackageOverrides::kMaxNameLength, 'p');
    EXPECT_EQ(NO_ERROR, overrides.set(longest, kModeGame, &error)) << error;
    EXPECT_EQ(BAD_VALUE, overrides.set(longest + "p", kModeGame, &error));
    EXPECT_NE(std::string::npos, error.find("longer than 255")) << error;
    for (const char* bad : {"", "com.a b", "com.a\nb game", "com.\x01"}) {
        error.clear();
        EXPECT_EQ(BAD_VALUE, overrides.set(bad, kModeGame, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_EQ(BAD_VALUE, overrides.set("com.a", 2, &error));
    for (size_t i = overrides.list().size(); i < PackageOverrides::kMaxEntries; ++i) {
        ASSERT_EQ(NO_ERROR, overrides.set("com.p" + std::to_string(i), kModeNonGame, &error)) << i;
    }
    EXPECT_EQ(NO_MEMORY, overrides.set("com.one.more", kModeGame, &error));
    EXPECT_NE(std::string::npos, error.find("the most kept")) << error;
    EXPECT_EQ(NO_ERROR, overrides.set("com.p1", kModeGame, &error)) << "a change at the bound";
    EXPECT_EQ(PackageOverrides::kMaxEntries, overrides.list().size());
    EXPECT_EQ(kNoOverride, overrides.find("com.one.more"));
}

namespace {

int sStopped[2] = {-1, -1};

// Tells the test that the new file is written and not yet in place, then waits to be killed.
void stopBeforeRename() {
    const char byte = 1;
    (void)!write(sStopped[1], &byte, 1);
    for (;;) pause();
}

}  // namespace

// A process killed between writing the new file and renaming it into place leaves the old
// file whole: the next start reads the old overrides, not a mix and not an empty file.
TEST_F(SceneTest, KilledDuringTheWriteTheOldFileStands) {
    std::string error;
    {
        PackageOverrides before;
        ASSERT_EQ(NO_ERROR, before.open(mEnv.device(kFile)));
        ASSERT_EQ(NO_ERROR, before.set("com.old", kModeGame, &error)) << error;
    }
    const std::string old = mEnv.readFile(kFile);
    ASSERT_EQ(0, pipe(sStopped));
    const std::string path = mEnv.device(kFile);
    oxa_test::Process writer = oxa_test::Process::fork([&] {
        PackageOverrides overrides;
        if (overrides.open(path) != NO_ERROR) return 1;
        PackageOverrides::setBeforeRenameHook(stopBeforeRename);
        std::string childError;
        overrides.set("com.new", kModeNonGame, &childError);
        return 2;  // never reached: the hook waits to be killed
    });
    close(sStopped[1]);
    char byte = 0;
    ASSERT_EQ(1, read(sStopped[0], &byte, 1)) << "the writer never reached the rename";
    close(sStopped[0]);
    EXPECT_TRUE(mEnv.exists(std::string(kFile) + ".tmp")) << "the new file was written beside";
    writer.kill();

    EXPECT_EQ(old, mEnv.readFile(kFile));
    PackageOverrides after;
    EXPECT_EQ(NO_ERROR, after.open(path));
    EXPECT_EQ((Entries{{"com.old", kModeGame}}), after.list());
    EXPECT_FALSE(mEnv.exists(std::string(kFile) + ".damaged"));
    // The leftover is written over by the next change, which then stands.
    EXPECT_EQ(NO_ERROR, after.set("com.new", kModeNonGame, &error)) << error;
    PackageOverrides again;
    EXPECT_EQ(NO_ERROR, again.open(path));
    EXPECT_EQ((Entries{{"com.new", kModeNonGame}, {"com.old", kModeGame}}), again.list());
}

// Forced, then override, then rule; a change of the override or of the foreground to or from
// an overridden package tells the node at once, with no report needed.
TEST_F(SceneTest, OverrideSitsBetweenTheForcedVerdictAndTheRule) {
    SceneKnowledgeReceiver r;
    r.setFramePacingInUse(false);
    r.setClassifier(4);
    std::string error, reason;
    r.checkForeground("com.quorvel.stream");
    // The rule says non-game: no audio, GPU low.
    r.updateState(GPU_UTILIZATION, LOW, &reason);
    EXPECT_EQ("rule 4: no audio tracks and GPU LOW", reason);

    const struct {
        const char* step;
        std::function<void()> act;
        int32_t verdict;
        VerdictSource source;
        std::vector<std::string> node;
    } steps[] = {
            {"override game",
             [&] { r.setOverride("com.quorvel.stream", kModeGame, &error); },
             kModeGame,
             VerdictSource::Override,
             {"oxa 1"}},
            {"the same again",
             [&] { r.setOverride("com.quorvel.stream", kModeGame, &error); },
             kModeGame,
             VerdictSource::Override,
             {"oxa 1"}},
            {"forced non-game wins",
             [&] {
                 r.setForcedVerdict(kModeNonGame);
                 r.updateState(GPU_UTILIZATION, LOW);
             },
             kModeNonGame,
             VerdictSource::Forced,
             {"oxa 1", "oxa 0"}},
            {"forced cancelled",
             [&] {
                 r.setForcedVerdict(kNoForcedVerdict);
                 r.updateState(GPU_UTILIZATION, LOW);
             },
             kModeGame,
             VerdictSource::Override,
             {"oxa 1", "oxa 0", "oxa 1"}},
            {"foreground leaves",
             [&] { r.checkForeground("com.quorvel.launcher"); },
             kModeNonGame,
             VerdictSource::Rule,
             {"oxa 1", "oxa 0", "oxa 1", "oxa 0"}},
            {"foreground comes back",
             [&] { r.checkForeground("com.quorvel.stream"); },
             kModeGame,
             VerdictSource::Override,
             {"oxa 1", "oxa 0", "oxa 1", "oxa 0", "oxa 1"}},
            {"cleared: the rule again",
             [&] { r.setOverride("com.quorvel.stream", kNoOverride, &error); },
             kModeNonGame,
             VerdictSource::Rule,
             {"oxa 1", "oxa 0", "oxa 1", "oxa 0", "oxa 1", "oxa 0"}},
    };
    for (const auto& step : steps) {
        step.act();
        VerdictSource source;
        EXPECT_EQ(step.verdict, r.lastMode(&source)) << step.step;
        EXPECT_EQ(int(step.source), int(source)) << step.step;
        EXPECT_EQ(step.node, nodeCommands()) << step.step;
    }
    EXPECT_EQ((std::vector<std::string>{"override: com.quorvel.stream is game",
                                        "override of com.quorvel.stream cleared"}),
              [&] {
                  std::vector<std::string> lines;
                  for (const std::string& text : serviceLog()) {
                      if (text.rfind("override", 0) == 0) lines.push_back(text);
                  }
                  return lines;
              }());

    // An override of a package that is not in the foreground changes nothing now.
    r.setOverride("com.quorvel.other", kModeGame, &error);
    EXPECT_EQ(kModeNonGame, SceneKnowledgeReceiver::lastMode());
    EXPECT_EQ(6u, nodeCommands().size());
}
