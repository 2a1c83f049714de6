/*
 * Formats in two passes: into a fixed buffer first, then, for text of 512 bytes or more, into a
 * string sized by the first pass's count.
 */
#include "Format.h"

#include <stdarg.h>
#include <stdio.h>

namespace oxa_tune {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char text[512];
    const int n = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (n < 0) return "";
    if (size_t(n) < sizeof(text)) return text;
    // Longer than the buffer: once more at the length it needs.
    std::string out(size_t(n) + 1, '\0');
    // The first pass used up `args`, so the list is started anew.
    va_start(args, fmt);
    (void)vsnprintf(&out[0], out.size(), fmt, args);
    va_end(args);
    out.resize(size_t(n));
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += format("\\u%04x", c);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace oxa_tune
