// Looking at a connection's next message before taking it, for a receiver that must know what
// the message would cost (its descriptors) before letting it into the process; and the
// transaction codes whose messages may carry descriptors at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utils/Errors.h>

#include "Wire.h"

namespace android {
namespace wire {

// Copies the next message's header, leaving the message and its descriptors in the socket
// (none enters this process). WOULD_BLOCK when there is no message; BAD_VALUE when what is
// there is no full header (an empty or short record, or the peer's hang-up), which the
// receive then tells apart.
status_t peekHeader(int fd, Header* header);

// The descriptors that taking the message brings in: its objects and its payload file.
size_t descriptorsOf(const Header& header);

// Takes the next message out of the socket without letting its descriptors in: the kernel
// closes them.
void discardMessage(int fd);

// False for the transport's own codes that carry no descriptor (PING_TRANSACTION,
// INTERFACE_TRANSACTION, SYSPROPS_TRANSACTION): a call of one of them with descriptors is
// malformed. The dump and the shell command carry the caller's descriptors, and an object's
// own codes are the object's to read.
bool codeTakesDescriptors(uint32_t code);

}  // namespace wire
}  // namespace android
