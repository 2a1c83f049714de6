// The GPU utilization that the simulated driver reports, from the file sim/gpu_utilization.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace oxa_sim {

// Parses the file's text: a decimal number, optionally followed by one line end ("\n" or
// "\r\n"), as `echo 40 > gpu_utilization` leaves it. No sign, space or other text is allowed.
// Returns 0 with the value in `out`, -EINVAL for text of any other form (empty included), or
// -ERANGE for a number above UINT32_MAX. `out` is only written on success.
int parseUtilization(const char* text, size_t size, uint32_t* out);

// Reads and parses the file at `path` with one open, read and close. Returns as
// parseUtilization does, or -errno of the failed open or read (-ENOENT when it is missing).
int readUtilization(const std::string& path, uint32_t* out);

}  // namespace oxa_sim
