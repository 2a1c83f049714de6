// Test support: a service directory and a simulated device root of a process's own, for a
// test, a fuzz target or a benchmark, so that runs side by side never meet; and the file
// helpers that go with them. Nothing here needs GoogleTest: what a failure does is the
// caller's choice (a test records it and goes on, a fuzz target or a benchmark stops).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace oxa_test {

// What a helper does when it fails, given the whole message.
using FailureReport = std::function<void(const std::string& message)>;

// The message on stderr, then abort(): a fuzz target's run ends with a crash report there.
void abortOnFailure(const std::string& message);

// Removes the tree at `path`, best effort: an entry that cannot go must not stop the walk, or
// everything after it would stay behind.
void removeTree(const std::string& path);

// Replaces the file at `path` with `content`: written beside under a name no other writer
// uses, then renamed over it, so a reader (a sampling thread, another process) sees the old
// content or the new, never an empty or half-written file. False with *error on a failure.
bool replaceFile(const std::string& path, const std::string& content, std::string* error);

// Makes the directory `path` with exactly `mode` (a chmod after mkdir, which the umask would
// narrow). False with *error on a failure.
bool makeDirectory(const std::string& path, mode_t mode, std::string* error);

// Makes a fresh folder "<prefix>-XXXXXX" in `parent` (empty: $TMPDIR, else /tmp) with the
// device root device/ in it, taken as the simulated device takes its root (with sim/ and
// d/kel/hal/, none of its files), and the place binder/ for the service directory, left to
// the transport to make. Sets OXA_BINDER_DIR and OXA_DEVICE_ROOT for this process and its
// children; removes the folder and unsets both when it goes. Throws std::runtime_error when
// the folders cannot be made; later failures go to `report`.
class PrivateDirs {
public:
    explicit PrivateDirs(const std::string& prefix, FailureReport report = abortOnFailure,
                         const std::string& parent = "");
    ~PrivateDirs();
    PrivateDirs(const PrivateDirs&) = delete;
    PrivateDirs& operator=(const PrivateDirs&) = delete;

    // The folder that holds both, and whatever else a run keeps beside them (its logs).
    const std::string& folder() const { return mBase; }
    const std::string& binderDir() const { return mBinderDir; }
    const std::string& deviceRoot() const { return mDeviceRoot; }
    // A path under the device root.
    std::string device(const std::string& relative) const;

    // Replaces the file whole (see replaceFile).
    void writeFile(const std::string& relative, const std::string& content) const;
    std::string readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    std::vector<std::string> readLines(const std::string& relative) const;
    // The texts of a timestamped log of the simulated device (sim/kel_events.log,
    // sim/qmo_calls.log): each line without its "<seconds>.<microseconds> " prefix. A line
    // without that prefix is a failure.
    std::vector<std::string> readLogTexts(const std::string& relative) const;
    void removeFile(const std::string& relative) const;
    // Makes the kernel's trace-marker file under the device root, empty, with its folders, as
    // a capture does; returns its path relative to the root.
    std::string makeTraceMarker() const;

private:
    FailureReport mReport;
    std::string mBase;
    std::string mBinderDir;
    std::string mDeviceRoot;
};

}  // namespace oxa_test
