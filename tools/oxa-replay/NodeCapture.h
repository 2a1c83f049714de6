// Where the receivers of a replay write their commands for the driver's node: a private
// device root of this process, whose node is a FIFO that this process holds open and drains
// after every step. The receivers use their own node writer unchanged, so what the replay
// reports as written is what that code writes; nothing reaches a real or simulated device.
// A FIFO, unlike a file emptied after each command, costs no disk writes; the root goes to a
// memory file system where there is one, since the writer also sets the node's times.
#pragma once

#include <string>

#include <android-base/unique_fd.h>

namespace oxa_replay {

class NodeCapture {
public:
    // Makes the private root and points this process's OXA_DEVICE_ROOT at it.
    NodeCapture();
    // Removes it and gives OXA_DEVICE_ROOT back its old value.
    ~NodeCapture();
    NodeCapture(const NodeCapture&) = delete;
    NodeCapture& operator=(const NodeCapture&) = delete;

    // False when the root could not be made (the reason was printed).
    bool ready() const { return mFd.ok(); }
    // The command written since the last call ("oxa 1"), or "" when there was none.
    std::string take();

private:
    std::string mRoot;
    std::string mOldRoot;
    bool mHadOldRoot = false;
    android::base::unique_fd mFd;
};

}  // namespace oxa_replay
