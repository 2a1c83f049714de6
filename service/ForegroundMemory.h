// The launch memory: packages that left the foreground while audio tracks were alive, with
// their count, so the count comes back when the package returns. Process-wide; every access
// is made under the mLock of the one SceneKnowledgeReceiver of the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <utils/KeyedVector.h>
#include <utils/String16.h>

namespace android {

struct ProcessStatus {
    int32_t pid;              // sForegroundPid when the record was made
    int32_t audioTrackCount;  // live audio tracks when the package left; always 1 or more
};

// An entry is added only while the table holds at most this many, so it never holds more
// than one above it. The bound caps both its memory and the cost of a search.
constexpr size_t kPackageHashBound = 10240;

// The longest name, in UTF-16 units, that the launch memory keeps. A package name also names
// the package's directories (/data/data/<package>), so the file system's limit of 255 bytes
// per name bounds every package that can be installed; a longer foreground name is no
// package's, and keeping it would let each entry cost what the sender chose. With it the
// whole table holds at most about 5 MB of names.
constexpr size_t kMaxRememberedNameLength = 255;

// Sorted by package name in strzcmp16 order; owns its records.
extern KeyedVector<String16, ProcessStatus*> sPackageHash;

// The pid of the last reported event that intake accepted.
extern std::atomic<int32_t> sForegroundPid;

// Adds or replaces the record of `package`, freeing a replaced one.
void rememberPackage(const String16& package, int32_t pid, int32_t audioTrackCount);

// For the benchmarks: how many packages are remembered, and forgetting one (false when it was
// not remembered).
size_t rememberedPackageCount();
bool forgetPackage(const String16& package);

}  // namespace android
