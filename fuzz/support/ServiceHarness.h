// One real OrvexaService for a whole fuzzing run, on a simulated device in a private root.
//
// The service's sampling thread would sample the device once a second, in the middle of
// whatever input runs then, so no run would repeat. The harness parks it instead: the
// interval is set to the longest there is before the first reference starts the thread, which
// then runs its first cycle and sleeps for 49 days. The harness waits for that sleep. From
// then on a sampling cycle happens only when an input asks for one, on the fuzzer's thread,
// or when an input sets a shorter interval, which ends the pause under way: the fuzzer parks
// the thread again right after such a call (keepParked), so it runs at most a cycle or two
// beside the input.
#pragma once

#include <stdint.h>

#include <string>

#include <binder/Parcel.h>
#include <utils/StrongPointer.h>

#include "OrvexaService.h"

namespace oxa_fuzz {

class ServiceHarness {
public:
    // Made on first use: private directories, a quiet log, the service, its parked thread.
    static ServiceHarness& instance();

    android::OrvexaService& service() { return *mService; }

    // Gives back the settings and the scene of a fresh service, so one input does not shape
    // the next. What the service remembers beyond them (the launch memory, the last verdict)
    // stays, as it would on a device.
    void resetSettings();

    // What a sampling cycle does, on this thread: the foreground package and the GPU
    // utilization from the device files, and frame pacing when it is in use. Nothing while the
    // service is disabled, as the thread would wait at the gate.
    void sampleOnce();

    // Runs one transaction as a binder thread runs it.
    android::status_t transact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                               uint32_t flags);

    // A parcel that starts with the service's interface token.
    static void writeToken(android::Parcel* data);

    // Now and then empties the device's logs, which grow with every verdict change.
    void trimDeviceLogs();

    // A shorter interval ends the parked pause, and the thread samples until it reads the
    // longest interval again: this sets that and waits until the thread is parked once more
    // (or waits at the closed gate).
    void keepParked();

private:
    ServiceHarness();
    void waitForParkedThread();

    android::sp<android::OrvexaService> mService;
    uint64_t mRuns = 0;
};

}  // namespace oxa_fuzz
