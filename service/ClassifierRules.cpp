#include "ClassifierRules.h"

namespace android {

// Rule 7 was drawn from the scenario library (tools/scenarios), one clause per kind of app
// that the single tests get wrong:
//  - the composer's game scene is taken, save for a silent full-screen GL surface of an app
//    with its own EGL context (a camera preview with filters), which is the only non-game
//    the composer calls a game there;
//  - the foreground app's audio with a busy GPU is taken without a game scene (2D games drawn
//    in ordinary layers), save while a wakelock is held: video, calls, music and navigation
//    keep the screen or the CPU on, and games in the library never ask for one.
// What the evidence cannot separate (a streamed game against a video stream) needs a
// per-package override.
const ClassifierRule kClassifierRules[] = {
        {1, "composer", "HWC", "the composer reports a game scene"},
        {2, "composer-audio", "HWC, AUDIOTRACK", "a game scene and the foreground app plays audio"},
        {3, "audio", "AUDIOTRACK", "the foreground app plays audio"},
        {4, "audio-gpu", "AUDIOTRACK, GPU_UTILIZATION",
         "the foreground app plays audio and the GPU is busy (the default)"},
        {5, "audio-gpu-pacing", "AUDIOTRACK, GPU_UTILIZATION",
         "as rule 4; the rule of the frame-pacing policy 2.0"},
        {6, "audio-gpu-no-egl", "AUDIOTRACK, GPU_UTILIZATION, EGL",
         "as rule 4, unless the app holds an EGL context it created"},
        {kClassifierCombined, "combined", "HWC, AUDIOTRACK, GPU_UTILIZATION, EGL, WAKELOCK",
         "a game scene unless silent with an EGL context, or audio with a busy GPU and no "
         "wakelock held"},
};
const size_t kClassifierRuleCount = sizeof(kClassifierRules) / sizeof(kClassifierRules[0]);

const ClassifierRule* findClassifierRule(uint32_t number) {
    for (size_t i = 0; i < kClassifierRuleCount; ++i) {
        if (kClassifierRules[i].number == number) return &kClassifierRules[i];
    }
    return nullptr;
}

}  // namespace android
