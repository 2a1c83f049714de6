// A device root ready for a session: its directories, and the files a fresh device lacks,
// given the values of an idle device. What exists already is kept, so a session that wrote its
// own files before the host started sees them.
#pragma once

#include <sys/types.h>

#include <string>

namespace oxa_sim {

struct PrepareResult {
    int status = 0;       // 0 or -errno
    std::string message;  // on success the files made (empty: none); else what failed and why
};

// Makes `root` itself when it is missing, but never a missing parent of it, then sim/ and
// d/kel/hal/ below it and the missing device files; checks that the directories can be
// written.
PrepareResult prepareDevice(const std::string& root);

// Makes `root`'s last level when it is missing (its parent must exist), then each level of
// `relative` below it. 0 or -errno.
int makeDirsBelow(const std::string& root, const std::string& relative, mode_t mode);

}  // namespace oxa_sim
