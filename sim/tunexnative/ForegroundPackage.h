// The foreground package that the simulated performance service reports.
#pragma once

#include <stddef.h>

#include <string>

namespace oxa_sim {

constexpr size_t kMaxPackageName = 4096;

// The first line of $OXA_DEVICE_ROOT/sim/foreground_package without its line end ("\n" or
// "\r\n"), as the file is at the time of the call, into `name`. A missing file gives the empty
// name; so does any other read error, after a line on stderr. Only the first kMaxPackageName
// bytes of a longer line are kept.
// The service asks on every event, so the name is read again only after the folder reported a
// change to the file (an inotify watch, whose queue is asked about once): a rewrite, a
// truncation, a rename over it, a removal or a change of mode all count. What is not a plain
// regular file of one link (a FIFO, a symlink, a hard-linked file), a read error and a folder
// that cannot be watched are read afresh on every call.
void currentForegroundPackage(std::string* name);

}  // namespace oxa_sim
