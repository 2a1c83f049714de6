// System properties on the host: `key=value` lines of $OXA_DEVICE_ROOT/default.prop; `#`
// starts a comment line; surrounding blanks are dropped; the last line for a key wins.
// __system_property_get is the C library's call, which a device's C library has and glibc has
// not; property_get is cutils' call on top of it (the packaged libcutils leaves it out).

#include <cutils/properties.h>
#include <sys/system_properties.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <oxa_host/Paths.h>

namespace {

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool lookUp(const char* key, std::string* out) {
    const std::string path = oxa_host::deviceRoot() + "/" + oxa_host::kPropertyFile;
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return false;
    bool found = false;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) >= 0) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        const size_t eq = text.find('=');
        if (eq == std::string::npos || trim(text.substr(0, eq)) != key) continue;
        *out = trim(text.substr(eq + 1));
        found = true;
    }
    free(line);
    (void)fclose(f);
    return found;
}

int copyOut(char* value, const char* text) {
    size_t len = strlen(text);
    if (len > PROP_VALUE_MAX - 1) len = PROP_VALUE_MAX - 1;
    memcpy(value, text, len);
    value[len] = '\0';
    return int(len);
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
    std::string found;
    if (name && lookUp(name, &found)) return copyOut(value, found.c_str());
    value[0] = '\0';
    return 0;
}

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    const int length = __system_property_get(key, value);
    if (length > 0) return length;
    if (default_value) return copyOut(value, default_value);
    value[0] = '\0';
    return 0;
}
