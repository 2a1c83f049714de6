// What a caller uses to stall its own calls in the server, for the tests that check that such
// a caller stalls nobody else: pipes that nobody reads, raw calls that are never read back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>

namespace oxa_test {

// What a stall leaves open for as long as it must last.
struct Stall {
    std::vector<android::base::unique_fd> fds;
};

// A pipe that is full and blocking: whoever writes to its write end waits until someone reads
// the other end, and nobody will. Both ends go into `stall`; the write end is returned (-1
// when no pipe could be made).
int fullPipe(Stall* stall);

// The dump request that dumpsys sends, with `fd` as the descriptor to write to.
void writeDumpRequest(android::Parcel* data, int fd);
// The shell command request that cmd sends for "status", with `fd` as in, out and err.
void writeShellCommandRequest(android::Parcel* data, int fd);
// The request of `code` (DUMP_TRANSACTION or SHELL_COMMAND_TRANSACTION) that writes to `fd`.
void writeRequestInto(uint32_t code, android::Parcel* data, int fd);

// Sends a two-way call on a raw connection of its own, which `stall` keeps, without waiting
// for the reply.
bool sendRawCall(const std::string& path, uint32_t code, const android::Parcel& data, Stall* stall);

// Pipelines up to 400 PINGs on a raw connection of its own, which `stall` keeps, until the
// server stops taking them, and never reads a reply.
bool pipelinePings(const std::string& path, Stall* stall);

}  // namespace oxa_test
