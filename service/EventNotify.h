// Commands to the GPU driver extension through its event node.
#pragma once

#include <stdint.h>

#include <platform/kel.h>

namespace android {

constexpr const char* kEventNotifyNode = KEL_EVENT_NOTIFY_NODE;

// Writes one command (without its NUL) to the event node in one write, on a descriptor of
// its own, then sets the node's times to now. Never blocks: a node that cannot take the
// command at once fails. Returns the bytes written, or -1 when the node could not be opened
// or written; both failures are logged. Safe on any thread; commands reach the node in the
// order of the calls.
//
// A failed open or write is not tried again, save one kind: when the process is out of
// descriptors (EMFILE, ENFILE), the command is kept, in place of any kept before, and a
// thread of its own tries it again every 50 ms until it has gone out, or has failed for
// another reason, or a newer command has replaced it. So the node ends on the last command
// once descriptors are back. The caller still gets -1 at once.
int32_t writeEventNotify(const char* command);

}  // namespace android
