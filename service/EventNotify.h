// Commands to the GPU driver extension through its event node.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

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
// another reason, or a newer command has replaced it, or it was dropped (see below). So the
// node ends on the last command once descriptors are back. The caller still gets -1 at once.
int32_t writeEventNotify(const char* command);

// Forgets the command kept for lack of descriptors, if any: the verdict it carried is no longer
// the last one (a newer one was stored without a write) or the node is no longer to be told.
void dropKeptEventNotify();

// For tests: `pause` runs on the retrier before each try in place of its 50 ms pause (null
// gives the pause back), so a test decides when it tries; and whether a retrier runs.
void setEventNotifyRetryPause(void (*pause)());
bool eventNotifyRetrying();

// The last command tried on the node: the command, when (wall clock) and its outcome, the
// bytes written or -1. A kept command that went out later counts when it went.
struct NodeCommandRecord {
    std::string command;
    struct timespec when;
    int32_t result;
};
// False when no command was tried yet in this process.
bool lastEventNotify(NodeCommandRecord* record);

}  // namespace android
