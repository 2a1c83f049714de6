// A peer that speaks the transport's wire format by hand: for tests that must send what the
// proxy never would, or must not wait for what it sends.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <android-base/unique_fd.h>

namespace oxa_test {

// A blocking connection to the socket at `path`, or with `flags` SOCK_NONBLOCK one that fails
// with EAGAIN rather than wait for room in a full backlog; not ok() when nothing listens there.
android::base::unique_fd rawConnect(const std::string& path, int flags = 0);

// Sends `bytes` as one record with `fds` attached (at most 253, which stay the caller's), with
// the send flags `flags` (MSG_DONTWAIT: never waiting for room) and never raising SIGPIPE; true
// when it all went out.
bool sendRaw(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds = {},
             int flags = 0);

// In a child: says "ready" on stdout, then holds what it took until it is killed.
int holdForever();

// In a child: opens `count` connections to `path` without ever waiting for one, keeps those
// that open, and holds them (holdForever).
int holdConnections(const std::string& path, int count);

// How long closedByServer waits for the server to close.
constexpr int kServerCloseWaitMs = 5000;

// True when the server closes the connection within kServerCloseWaitMs.
bool closedByServer(int fd);

// True when a PING sent on a fresh connection to `path` is answered within `timeoutMs`;
// never waits longer, whatever the server does.
bool pingAnsweredWithin(const std::string& path, int timeoutMs);

}  // namespace oxa_test
