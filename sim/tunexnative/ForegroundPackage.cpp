#include "tunexnative/ForegroundPackage.h"

#include "common/DeviceFiles.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace oxa_sim {

std::string readForegroundPackage(const std::string& path) {
    char text[kMaxPackageName];
    ssize_t n = readHead(path, text, sizeof(text));
    if (n < 0) {
        if (n != -ENOENT) {
            fprintf(stderr, "libtunexnative: cannot read %s: %s\n", path.c_str(),
                    strerror(int(-n)));
        }
        return std::string();
    }
    size_t length = 0;
    while (length < size_t(n) && text[length] != '\n') ++length;
    if (length > 0 && text[length - 1] == '\r') --length;
    return std::string(text, length);
}

}  // namespace oxa_sim
