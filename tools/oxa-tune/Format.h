// printf into a std::string, for the report, the JSON and the picture.
#pragma once

#include <string>

namespace oxa_tune {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oxa_tune
