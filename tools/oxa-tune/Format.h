// printf into a std::string, for the report, the JSON and the picture.
#pragma once

#include <string>

namespace oxa_tune {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace oxa_tune
