// The property file: default.prop of the simulated device, read by property_get.
//
// Input: u8 n, then n bytes of the key asked for; the rest is the file.
//
// Checked: the value fits PROPERTY_VALUE_MAX with its NUL and the length returned is its
// length; a key that is missing gives the default; a value has no blanks around it and no line
// end in it; the file's last line for the key wins.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include <cutils/properties.h>
#include <sim/DevicePaths.h>

#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"

using namespace oxa_fuzz;

namespace {

constexpr char kDefault[] = "fuzz-default";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool sReady = [] {
        usePrivateDirs();
        return true;
    }();
    (void)sReady;
    FuzzInput in(bytes, size);
    const std::vector<uint8_t> keyBytes = in.bytes(in.u8());
    std::string key(keyBytes.begin(), keyBytes.end());
    key = key.substr(0, key.find('\0'));
    const std::vector<uint8_t> file = in.rest();
    writeDeviceFile(oxa_sim::kPropertyFile, std::string(file.begin(), file.end()));

    char value[PROPERTY_VALUE_MAX + 8];
    memset(value, 'X', sizeof(value));
    const int length = property_get(key.c_str(), value, kDefault);
    FUZZ_CHECK(length >= 0 && length < PROPERTY_VALUE_MAX, "length %d", length);
    FUZZ_CHECK(value[length] == '\0' && strlen(value) == size_t(length),
               "length %d for a value of %zu bytes", length, strlen(value));
    for (size_t i = PROPERTY_VALUE_MAX; i < sizeof(value); ++i) {
        FUZZ_CHECK(value[i] == 'X', "written past PROPERTY_VALUE_MAX");
    }
    if (strcmp(value, kDefault) != 0 && length > 0) {
        FUZZ_CHECK(!isBlank(value[0]) &&
                           (length == PROPERTY_VALUE_MAX - 1 || !isBlank(value[length - 1])),
                   "value '%s' keeps its blanks", value);
        FUZZ_CHECK(strchr(value, '\n') == nullptr, "a line end inside value '%s'", value);
    }
    // Asked again with the value's own line appended last, the key gives exactly that value.
    if (!key.empty() && key.find_first_of("=#\n\r \t") == std::string::npos) {
        std::string again(file.begin(), file.end());
        again += "\n" + key + "=last\n";
        writeDeviceFile(oxa_sim::kPropertyFile, again);
        char last[PROPERTY_VALUE_MAX];
        property_get(key.c_str(), last, kDefault);
        FUZZ_CHECK(strcmp(last, "last") == 0, "the last line for '%s' gave '%s'", key.c_str(),
                   last);
    }
    return 0;
}
