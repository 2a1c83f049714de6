// File access of the simulated device: paths under $OXA_DEVICE_ROOT and the few file
// operations the stand-ins need. Errors are returned as -errno; nothing here throws for an I/O
// failure or blocks on a FIFO.
//
// Whatever the device writes is reached from its root without following a link, at any
// level, and whole-file replacements are written to a fresh file of an unpredictable name
// first: a link or a file planted in the root cannot turn a write of ours onto a file
// elsewhere.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace oxa_sim {

// A file of the simulated device: the root it lives in, and its path below the root.
struct DeviceFile {
    std::string root;
    std::string relative;  // e.g. kKelEventsLog of <sim/DevicePaths.h>

    std::string path() const { return root + "/" + relative; }
};

// `relative` (one of <sim/DevicePaths.h>) in $OXA_DEVICE_ROOT, with the root read afresh at
// each call.
DeviceFile deviceFile(const char* relative);
// sim/<leaf> in $OXA_DEVICE_ROOT, with the root read afresh at each call.
DeviceFile simFile(const char* leaf);
// simFile(leaf).path().
std::string simPath(const char* leaf);

// Opens the directory `relative` below `root` ("" for the root itself), following no link on
// the way, the root included; with `make`, missing levels below the root are made (0700).
// The directory (O_CLOEXEC) or -errno: -ELOOP for a link, -ENOTDIR for something else.
int openDirectoryBelow(const std::string& root, const std::string& relative, bool make);

// Opens `file` with `flags` (O_CREAT's `mode`), following no link at any level. The
// descriptor (O_CLOEXEC) or -errno.
int openDeviceFile(const DeviceFile& file, int flags, mode_t mode);

// The parent of a relative path ("" for a leaf of the root) and its last level.
void splitRelative(const std::string& relative, std::string* parent, std::string* leaf);

// Makes a new entry in the directory `dirFd` named after `leaf` with an unpredictable suffix:
// `make(dirFd, name)` gives 0, -errno, or -EEXIST when the name is taken, which is tried
// again under another name a few times. 0 with the name in *name, or -errno.
int makeFreshAt(int dirFd, const std::string& leaf,
                const std::function<int(int, const char*)>& make, std::string* name);

// makeFreshAt for a file opened for writing with O_EXCL: never a file or link that was there
// before. The descriptor with its name in *name, or -errno.
int makeTemporaryAt(int dirFd, const std::string& leaf, mode_t mode, std::string* name);

// Reads the start of the file at `path`, at most `capacity` bytes, with one open, read and
// close. A FIFO at the path gives what it holds at once (usually nothing) instead of waiting.
// Returns the count read or -errno.
ssize_t readHead(const std::string& path, char* buf, size_t capacity);

// Replaces `file` with one holding `content`. The new file is written beside it and renamed
// over it, so a reader sees the old or the new content, never a part. 0 or -errno.
int replaceFile(const DeviceFile& file, const std::string& content);

// write(2) of all `size` bytes, retried on EINTR. 0, or -errno (-EIO for a short write).
int writeWhole(int fd, const char* data, size_t size);

}  // namespace oxa_sim
