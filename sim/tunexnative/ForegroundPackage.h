// The foreground package that the simulated performance service reports.
#pragma once

#include <stddef.h>

#include <string>

namespace oxa_sim {

constexpr size_t kMaxPackageName = 4096;

// The first line of the file at `path` without its line end ("\n" or "\r\n"). A missing file
// gives the empty name; so does any other read error, after a line on stderr. Only the first
// kMaxPackageName bytes of a longer line are kept.
std::string readForegroundPackage(const std::string& path);

}  // namespace oxa_sim
