#include "kel/Utilization.h"

#include "common/DeviceFiles.h"

#include <errno.h>

namespace oxa_sim {

namespace {

// Room for any valid content ("4294967295\r\n" is 12 bytes) and for overlong numbers, which
// are reported as out of range rather than malformed. A file that fills it is neither.
constexpr size_t kReadCapacity = 64;

size_t lineEndLength(const char* text, size_t size) {
    if (size >= 1 && text[size - 1] == '\n') {
        return size >= 2 && text[size - 2] == '\r' ? 2 : 1;
    }
    return 0;
}

}  // namespace

int parseUtilization(const char* text, size_t size, uint32_t* out) {
    const size_t digits = size - lineEndLength(text, size);
    if (digits == 0) return -EINVAL;
    uint64_t value = 0;
    bool tooLarge = false;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return -EINVAL;
        value = value * 10 + uint64_t(text[i] - '0');
        if (value > UINT32_MAX) {
            tooLarge = true;
            value = UINT32_MAX;  // keeps the sum from wrapping; the digits are still checked
        }
    }
    if (tooLarge) return -ERANGE;
    *out = static_cast<uint32_t>(value);
    return 0;
}

int readUtilization(const std::string& path, uint32_t* out) {
    char text[kReadCapacity];
    ssize_t n = readHead(path, text, sizeof(text));
    if (n < 0) return static_cast<int>(n);
    if (size_t(n) == sizeof(text)) return -EINVAL;
    return parseUtilization(text, size_t(n), out);
}

}  // namespace oxa_sim
