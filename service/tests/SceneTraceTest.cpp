// The scene's trace markers, seen on the thread that writes each one as it is written (the
// host's trace observer, which the platform's own libcutils lacks).
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <cutils/trace_observer.h>
#include <utils/Trace.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "SceneFixture.h"
#include "ThreadState.h"

using namespace android;
using oxa_test::SceneTest;

namespace {

// At every marker, whether the receiver's mLock is held then: a snapshot, which takes it, is
// started on a thread of its own and either returns or comes to wait for it.
class LockAtMarkers {
public:
    explicit LockAtMarkers(const SceneKnowledgeReceiver& receiver) : mReceiver(receiver) {
        oxa_trace_set_observer(&LockAtMarkers::observe, this);
    }
    ~LockAtMarkers() {
        oxa_trace_set_observer(nullptr, nullptr);
        mProbes.clear();  // joined: each returns once the lock it waited for is let go
    }

    // The markers written while mLock was held, and all of them.
    std::vector<std::string> underLock() const { return mUnderLock; }
    std::vector<std::string> all() const { return mAll; }

private:
    static void observe(void* context, const char* payload) {
        auto* self = static_cast<LockAtMarkers*>(context);
        self->mAll.push_back(payload);
        const SceneKnowledgeReceiver& receiver = self->mReceiver;
        self->mProbes.push_back(
                std::make_unique<oxa_test::BackgroundCall>([&receiver] { receiver.snapshot(); }));
        if (!self->mProbes.back()->returnsOrWaits()) self->mUnderLock.push_back(payload);
    }

    const SceneKnowledgeReceiver& mReceiver;
    std::vector<std::unique_ptr<oxa_test::BackgroundCall>> mProbes;
    std::vector<std::string> mUnderLock;
    std::vector<std::string> mAll;
};

}  // namespace

// The audio-track counter's marker was written with mLock held, on every audio-track report
// and foreground change: I/O under the lock that every report and sample takes.
TEST_F(SceneTest, TraceMarkersAreWrittenWithoutTheSceneLock) {
    mEnv.makeTraceMarker();
    mEnv.writeFile(oxa_sim::kPropertyFile, "debug.atrace.tags.enableflags=2\n");
    atrace_update_tags();
    ASSERT_TRUE(ATRACE_ENABLED());
    SceneKnowledgeReceiver r;
    r.setClassifier(3);
    {
        LockAtMarkers markers(r);
        r.updateState(AUDIOTRACK, CONSTRUCT);  // a game: the verdict's markers too
        r.checkForeground(String16("com.quorvel.game"));
        r.updateState(AUDIOTRACK, CONSTRUCT);
        r.checkForeground("com.quorvel.other");  // leaves with its track, remembered
        r.checkForeground("com.quorvel.game");   // and back: they are restored
        r.updateState(AUDIOTRACK, DESTRUCT);
        r.updateState(HWC, GAME_SCENE);
        const std::string p = "C|" + std::to_string(getpid()) + "|oxa audio tracks|";
        std::vector<std::string> counts;
        for (const std::string& payload : markers.all()) {
            if (payload.rfind(p, 0) == 0) counts.push_back(payload.substr(p.size()));
        }
        EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "0", "1", "0"}), counts)
                << "one marker per report and per change, with the count it left";
        EXPECT_GT(markers.all().size(), counts.size()) << "the verdict's markers were seen too";
        EXPECT_EQ(std::vector<std::string>{}, markers.underLock());
    }
}
