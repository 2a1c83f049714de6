// A device root ready for a session: its directories, and the files a fresh device lacks,
// given the values of an idle device. What exists already is kept, so a session that wrote its
// own files before the host started sees them.
#pragma once

#include <string>

namespace oxa_sim {

struct PrepareResult {
    int status = 0;       // 0 or -errno
    std::string message;  // on success the files made (empty: none); else what failed and why
};

// Takes the device root `root` for this process: makes it when missing (its last level only,
// never a missing parent, with mode 0700), or checks an existing one by the rule the service
// directory is taken by (oxa_host::openPrivateDirectory: ours, private, not sticky, not a
// link; never changed), then makes sim/ and d/kel/hal/ below it without following a link.
// 0, or -errno with *problem saying what failed or was refused, naming the path.
int takeDeviceRoot(const std::string& root, std::string* problem);

// takeDeviceRoot, then the missing device files; checks that the directories can be written.
PrepareResult prepareDevice(const std::string& root);

}  // namespace oxa_sim
