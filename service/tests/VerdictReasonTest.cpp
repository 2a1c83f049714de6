// The words that explain a verdict come from the evaluation that makes it.

#include <string>
#include <vector>

#include "SceneFixture.h"

using namespace android;
using oxa_test::SceneTest;

namespace {

// The two numbers go to updateState in this order, and a row's list is replayed from first to
// last.
struct Report {
    uint32_t source;
    uint32_t state;
};

}  // namespace

// A row passes only if the reason left after its last report matches in full, so the wording
// itself is pinned. The two rows of rule 6 differ just in the EGL state: with DESTROY_CONTEXT the
// reason lists the audio, GPU and EGL conditions, with CREATE_CONTEXT it names EGL alone.
TEST_F(SceneTest, ReasonNamesWhatTheRuleTested) {
    const struct {
        uint32_t rule;
        std::vector<Report> reports;
        int32_t verdict;
        const char* reason;
    } rows[] = {
            {4,
             {{AUDIOTRACK, CONSTRUCT}, {AUDIOTRACK, CONSTRUCT}, {GPU_UTILIZATION, HIGH}},
             1,
             "rule 4: audio tracks 2 > 0 and GPU HIGH"},
            {4, {{GPU_UTILIZATION, LOW}}, 0, "rule 4: audio tracks UNINITIALIZED and GPU LOW"},
            {5, {{AUDIOTRACK, DESTRUCT}, {GPU_UTILIZATION, HIGH}}, 0, "rule 5: no audio tracks"},
            {1, {{HWC, GAME_SCENE}}, 1, "rule 1: HWC GAME_SCENE"},
            {1, {{HWC, 42}}, 0, "rule 1: HWC 42"},
            {2, {{HWC, GAME_SCENE}, {AUDIOTRACK, START}}, 0, "rule 2: no audio tracks"},
            {3, {{AUDIOTRACK, CONSTRUCT}}, 1, "rule 3: audio tracks 1 > 0"},
            {6,
             {{AUDIOTRACK, CONSTRUCT}, {GPU_UTILIZATION, HIGH}, {EGL, DESTROY_CONTEXT}},
             1,
             "rule 6: audio tracks 1 > 0, GPU HIGH and EGL DESTROY_CONTEXT"},
            {6,
             {{AUDIOTRACK, CONSTRUCT}, {GPU_UTILIZATION, HIGH}, {EGL, CREATE_CONTEXT}},
             0,
             "rule 6: EGL CREATE_CONTEXT"},
            {8,
             {{HWC, GAME_SCENE}, {AUDIOTRACK, CONSTRUCT}},
             0,
             "rule 8: no such rule, never a game"},
            {7,
             {{HWC, GAME_SCENE}, {AUDIOTRACK, CONSTRUCT}},
             1,
             "rule 7: HWC GAME_SCENE, audio tracks 1 > 0, EGL UNINITIALIZED and WAKELOCK "
             "UNINITIALIZED"},
            {7,
             {{AUDIOTRACK, CONSTRUCT}, {GPU_UTILIZATION, HIGH}, {WAKELOCK, ACQUIRE}},
             0,
             "rule 7: HWC UNINITIALIZED and WAKELOCK ACQUIRE"},
    };
    for (const auto& row : rows) {
        // lastMode() is read through the class, not through r, so its value can outlive the
        // receiver of the row before; the reset keeps the rows independent.
        android::SceneState::resetProcess();
        SceneKnowledgeReceiver r;
        r.setNodeNotifying(false);
        r.setFramePacingInUse(false);
        r.setClassifier(row.rule);
        // One string goes to each report in turn. The comparison below holds only if an evaluation
        // replaces the earlier words instead of adding to them.
        std::string reason;
        for (const Report& report : row.reports)
            r.updateState(report.source, report.state, &reason);
        EXPECT_EQ(row.reason, reason) << row.reason;
        EXPECT_EQ(row.verdict, SceneKnowledgeReceiver::lastMode()) << row.reason;
        std::string classified;
        EXPECT_EQ(row.verdict, r.classify(&classified)) << row.reason;
        EXPECT_EQ(reason, classified) << "classify and updateState explain alike: " << row.reason;
    }
}

// The report is GAME_SCENE in each row, so the row with 0 shows that the forced value, not the
// report, supplies the reason. 7 has no word and appears as its number.
TEST_F(SceneTest, ReasonOfAForcedVerdict) {
    const struct {
        int32_t forced;
        const char* reason;
    } rows[] = {{1, "forced: GAME"}, {0, "forced: NON-GAME"}, {7, "forced: 7"}};
    for (const auto& row : rows) {
        SceneKnowledgeReceiver r;
        r.setNodeNotifying(false);
        r.setFramePacingInUse(false);
        r.setForcedVerdict(row.forced);
        std::string reason;
        r.updateState(HWC, GAME_SCENE, &reason);
        EXPECT_EQ(row.reason, reason) << row.forced;
    }
}
