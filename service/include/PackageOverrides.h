// Per-package overrides: packages that are always a game, or never, whatever the rule says.
// They answer what no rule on the reported evidence can (a game streamed into an app whose
// evidence is a video stream's), as a device maker's allow and deny lists do.
//
// Kept in one file of the device's data folder, read once at start and replaced whole on every
// change: written beside under a temporary name, flushed, renamed over the old one, and the
// folder flushed, so a reader (the next start, after a crash or a power cut in the middle of a
// write) finds the old file or the new, never a part of one. A file that cannot be read is
// logged, moved aside for a person to look at, and the service starts with no overrides.
//
// Threads: binder threads (the shell command's override and overrides, the status) and every
// thread that classifies (through the receiver, which looks up the foreground package here).
// Locks:
//   mWriteLock  serialises changes across their file I/O, so two changes cannot write their
//               files in one order and publish them in the other. Taken before mLock.
//   mLock       guards the entries; a leaf, held only to copy or swap them, never across I/O,
//               so a lookup from under the receiver's mLock waits for no file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <utils/Errors.h>
#include <utils/Mutex.h>

#include "OxaThreadAnnotations.h"

namespace android {

// What an override says; kNoOverride where a package has none.
constexpr int32_t kNoOverride = -1;

class PackageOverrides {
public:
    // Bounded like the launch memory: as many packages, and names no longer than a package
    // name can be (it names the package's folders, 255 bytes at most).
    static constexpr size_t kMaxEntries = 10240;
    static constexpr size_t kMaxNameLength = 255;
    // The device path of the file; on this workstation under $OXA_DEVICE_ROOT.
    static constexpr const char* kDevicePath = "/data/oxa/package_overrides";

    PackageOverrides() = default;
    PackageOverrides(const PackageOverrides&) = delete;
    PackageOverrides& operator=(const PackageOverrides&) = delete;

    // Keeps the overrides in `path` from now on and reads what it holds. A missing file is no
    // overrides. One that cannot be read is logged and renamed to `path` + ".damaged" (over an
    // older one), and there are none. Returns NO_ERROR, or the error of that case.
    status_t open(const std::string& path) EXCLUDES(mWriteLock, mLock);

    // Sets the override of `package` to kModeGame or kModeNonGame, or clears it with
    // kNoOverride. The file is written first; only once it is in place does the change take
    // effect, so a change that fails (a bad name, the bound, a file that cannot be written)
    // changes nothing and says why in `error`. Without a file (replay) the change is in
    // memory alone. `changed` tells whether the entry differs from before. With `logChange`
    // a change is logged (OXA_LINE_OVERRIDE_SET, OXA_LINE_OVERRIDE_CLEARED) before the next
    // change can be made, so the lines come in the order the file took the changes.
    status_t set(const std::string& package, int32_t verdict, std::string* error,
                 bool* changed = nullptr, bool logChange = false) EXCLUDES(mWriteLock, mLock);

    // The override of `package`, or kNoOverride.
    int32_t find(const std::string& package) const EXCLUDES(mLock);
    // Every override, in name order.
    std::vector<std::pair<std::string, int32_t>> list() const EXCLUDES(mLock);

    // Why `package` cannot be an override, or empty when it can: the lines of the file are
    // "NAME game", so a name is 1 to kMaxNameLength bytes of printable characters and no space.
    static std::string nameProblem(const std::string& package);

    // For tests: runs once the new file is written and flushed, before it is renamed into
    // place, so a test can stop a process there. Null for none.
    static void setBeforeRenameHook(void (*hook)());

    // The file's text for these entries, and the entries of a text; false when the text is
    // not a whole file of this form, with the reason in `problem`.
    static std::string format(const std::map<std::string, int32_t>& entries);
    static bool parse(const std::string& text, std::map<std::string, int32_t>* entries,
                      std::string* problem);

private:
    status_t writeFile(const std::map<std::string, int32_t>& entries, std::string* error)
            REQUIRES(mWriteLock);

    Mutex mWriteLock;
    std::string mPath GUARDED_BY(mWriteLock);
    mutable Mutex mLock;
    std::map<std::string, int32_t> mEntries GUARDED_BY(mLock);
};

}  // namespace android
