// Commands to the GPU driver extension through its event node.
#pragma once

#include <stdint.h>

namespace android {

// The driver's event node, as the device names it.
constexpr const char* kEventNotifyNode = "/d/kel/hal/event_notify";

// Writes one command (without its NUL) to the event node in one write, on a descriptor of
// its own, then sets the node's times to now. Never blocks: a node that cannot take the
// command at once fails. Returns the bytes written, or -1 when the node could not be opened
// or written; both failures are logged. Safe on any thread.
int32_t writeEventNotify(const char* command);

}  // namespace android
