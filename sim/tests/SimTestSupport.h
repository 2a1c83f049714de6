// Helpers of the simulated device's tests: writing its node as the service does.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim_test {

// Writes `command` to the node the way the service does: open write-only with no other flags,
// one write, close, then utime with no times. Returns what write returned, or -errno of open.
ssize_t writeLikeService(const std::string& nodePath, const std::string& command);

}  // namespace sim_test
