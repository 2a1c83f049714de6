// The stress run's settings process: it changes every setting of the service over and over,
// with two-way calls so it knows when each took effect, and checks what the service's verdict
// did to the driver node.
//
// The node's last command can equal the last verdict only once a change of verdict was
// written with the node switch on: a disable writes "oxa 0" without taking a verdict, and a
// verdict taken while the switch is off is never written. So after every enable the setter
// forces the verdict to flip and back, and from then on, while the switch stays on and the
// node stays healthy, every probe must find the node's last command equal to the verdict.
//
// Each cycle also disables the service and, while the switches are clear, forces the verdict
// to game: no "oxa 1" may reach the node until the service is enabled again.
#pragma once

#include <stdint.h>

#include "RunContext.h"

namespace oxa_stress {

class Setter {
public:
    explicit Setter(RunContext& ctx) : mCtx(ctx) {}

    // Until the round stops; ends enabled, with a last check of the node.
    void run();

    uint64_t settingsChanged() const { return mChanged; }

private:
    // Forces the verdict to flip twice with the switch on; true when the node then agrees.
    void forceAndCheck();
    bool forceVerdict(int32_t verdict, uint64_t epoch);
    void checkNodeAgrees(const char* when);
    void changeSettings(uint32_t step);
    void switchOffNode();
    void disabledWindow();
    void call(uint32_t code, int32_t value);
    void call(uint32_t code, int32_t a, int32_t b);

    RunContext& mCtx;
    // A toggle was written with the switch on, under this node-fault epoch.
    bool mNodeValid = false;
    uint64_t mValidEpoch = 0;
    uint64_t mChanged = 0;
};

}  // namespace oxa_stress
