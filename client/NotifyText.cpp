#include "NotifyText.h"

#include <string.h>

namespace android {

namespace {

// Appends `number` in decimal at `out`; returns the end.
char* putDecimal(char* out, int32_t number) {
    // In unsigned arithmetic, so that the most negative number has a magnitude too.
    uint32_t magnitude = uint32_t(number);
    if (number < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

char* putText(char* out, const char* text, size_t length) {
    memcpy(out, text, length);
    return out + length;
}

}  // namespace

size_t formatNotifyText(char (&out)[kNotifyTextSize], int32_t source, int32_t state,
                        int32_t value) {
    static constexpr char kHead[] = "SKP: notifyChange(";
    static constexpr char kBetween[] = ", ";
    char* end = putText(out, kHead, sizeof(kHead) - 1);
    end = putDecimal(end, source);
    end = putText(end, kBetween, sizeof(kBetween) - 1);
    end = putDecimal(end, state);
    end = putText(end, kBetween, sizeof(kBetween) - 1);
    end = putDecimal(end, value);
    *end++ = ')';
    *end = '\0';
    return size_t(end - out);
}

}  // namespace android
