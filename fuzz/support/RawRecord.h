// The payload files of records as a peer of the transport might send them; the records
// themselves go with oxa_test::sendRaw (RawPeer.h), never waiting (MSG_DONTWAIT).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace oxa_fuzz {

// A memfd of `size` bytes starting with `content`; aborts when it cannot be made.
int memfdWith(const std::vector<uint8_t>& content, size_t size);

}  // namespace oxa_fuzz
