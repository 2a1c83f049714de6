// Test support: what /proc says of a process, for tests, fuzz targets, the stress run and the
// benchmarks alike. Nothing here needs GoogleTest or the project's libraries.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace oxa_test {

// The descriptors `pid` has open now, by number, lowest first; empty when its /proc folder
// cannot be read (a process that runs has at least one). Asked of this process, the listing's
// own descriptor is left out.
std::vector<int> descriptorsOf(pid_t pid);

// How many descriptors `pid` has open now.
size_t openDescriptors(pid_t pid);

// How many threads of `pid` wait in the kernel at a point whose name holds `where` (their
// /proc wchan), e.g. "pipe_write" or "unix_wait_for_peer".
int threadsWaitingIn(pid_t pid, const std::string& where);

// The number of the first "Field: N" line of the file at `path` (/proc/meminfo, a
// /proc/PID/status): -1 when the file or the field is not there.
int64_t fileField(const std::string& path, const std::string& field);

// A number of a /proc/PID file of "Field: N" lines: procField(pid, "status", "VmHWM") in KiB,
// procField(pid, "io", "rchar") in bytes. -1 when the file or the field is not there.
int64_t procField(pid_t pid, const std::string& file, const std::string& field);

}  // namespace oxa_test
