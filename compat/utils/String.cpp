/*
 * Converts between UTF-8 and UTF-16 strings and does printf-style appending. The converting
 * constructors hand pointer and length to the shared conversion helpers, while both variadic calls
 * end in appendFormatV, which measures the text before writing it.
 */
#include <stdio.h>
#include <string.h>

#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

String16::String16(const char* utf8)
    : mData(utf8ToUtf16(utf8 ? utf8 : "", utf8 ? strlen(utf8) : 0)) {}

String16::String16(const char* utf8, size_t len) : mData(utf8ToUtf16(utf8, len)) {}

String16::String16(const String8& o) : mData(utf8ToUtf16(o.string(), o.size())) {}

bool String16::startsWith(const String16& prefix) const {
    // compare() clamps the range to this string's end, so a longer prefix already compares
    // unequal; an empty prefix matches.
    return mData.compare(0, prefix.size(), prefix.mData) == 0 && prefix.size() <= size();
}

bool String16::contains(const char16_t* chrs) const {
    return mData.find(chrs) != std::u16string::npos;
}

int String16::compare(const String16& other) const {
    return strzcmp16(mData.data(), mData.size(), other.mData.data(), other.mData.size());
}

String8::String8(const String16& o) : mData(utf16ToUtf8(o.string(), o.size())) {}

String8::String8(const char16_t* o, size_t len) : mData(utf16ToUtf8(o, len)) {}

String8 String8::format(const char* fmt, ...) {
    String8 result;
    va_list args;
    va_start(args, fmt);
    // The status is dropped here: a formatting error yields an empty string.
    result.appendFormatV(fmt, args);
    va_end(args);
    return result;
}

status_t String8::appendFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const status_t result = appendFormatV(fmt, args);
    va_end(args);
    return result;
}

status_t String8::appendFormatV(const char* fmt, va_list args) {
    // Each vsnprintf pass consumes its va_list, so the measuring pass needs its own copy.
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return UNKNOWN_ERROR;
    const size_t old = mData.size();
    // One extra byte holds the terminating NUL, trimmed again below: appending "42" to "abc"
    // resizes to 6, then to 5.
    mData.resize(old + size_t(n) + 1);
    (void)vsnprintf(&mData[old], size_t(n) + 1, fmt, args);
    mData.resize(old + size_t(n));
    return NO_ERROR;
}

}  // namespace android
