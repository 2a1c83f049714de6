// Text that came from outside (a package name, a shell argument) as one line of output.
#pragma once

#include <stdio.h>

#include <string>

namespace android {

// The text as it came, but for control characters (a NUL among them), which are shown escaped:
// a line end must not start a line of its own, and a NUL must not hide what follows it.
inline std::string escapedText(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char code[8];
            (void)snprintf(code, sizeof(code), "\\x%02x", c);
            shown += code;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

}  // namespace android
