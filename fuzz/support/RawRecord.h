// One SOCK_SEQPACKET record as a peer of the transport might send it: any bytes, any
// descriptors, no checks, never waiting.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace oxa_fuzz {

// Sends `bytes` with `fds` as SCM_RIGHTS (at most 253). The descriptors stay the caller's.
// False when the socket refused the record (full, too large, or the peer gone).
bool sendRecord(int socket, const std::vector<uint8_t>& bytes, const std::vector<int>& fds);

// A memfd of `size` bytes starting with `content`; aborts when it cannot be made.
int memfdWith(const std::vector<uint8_t>& content, size_t size);

}  // namespace oxa_fuzz
