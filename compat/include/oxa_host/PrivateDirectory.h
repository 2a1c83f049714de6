// Host-only: the folders in which the host keeps what others must not place or change (the
// service directory, the simulated device's root). Both are taken by the same rule, so that
// neither can be planted by another user or shared with one.
#pragma once

#include <string>

namespace oxa_host {

// Opens the directory `dir` for this process's own files; `what` names it in messages ("the
// service directory"). A missing one is made, its last level only, with mode 0700. An
// existing one is never changed: it must be a directory, not a link to one, owned by this
// process's effective uid, that neither its group nor others can reach, and not sticky.
// Returns the open directory (O_CLOEXEC), or -errno with *problem saying what failed or was
// refused and naming the directory, with its uid and mode when refused: -EPERM when it is
// another user's or reachable by others, -ELOOP for a link, -ENOENT when its parent is
// missing, or the error of mkdir, open or fstat.
int openPrivateDirectory(const std::string& dir, const char* what, std::string* problem);

}  // namespace oxa_host
