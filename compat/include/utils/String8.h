// String8: the platform's UTF-8 string, convertible from String16.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include <string>

#include <utils/Errors.h>

namespace android {

// Holds bytes in a std::string, to which the inline appends, comparisons and accessors forward.
// Pointers it hands out lead into that buffer, so they end with the next change or with the
// object.
class String16;

class String8 {
public:
    String8() = default;
    String8(const String8&) = default;
    String8(String8&&) noexcept = default;
    String8& operator=(const String8&) = default;
    String8& operator=(String8&&) noexcept = default;
    explicit String8(const char* o) : mData(o ? o : "") {}
    String8(const char* o, size_t len) : mData(o, len) {}
    explicit String8(const String16& o);
    String8(const char16_t* o, size_t len);

    static String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // The hidden `this` counts as argument 1, so the format is 2 here but 1 in the static
    // format().
    status_t appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    status_t appendFormatV(const char* fmt, va_list args);
    status_t append(const char* other) {
        // Unlike the constructor, this needs a non-null pointer, as does setTo().
        mData += other;
        return NO_ERROR;
    }
    status_t append(const String8& other) {
        mData += other.mData;
        return NO_ERROR;
    }
    void setTo(const char* other) { mData = other; }
    void clear() { mData.clear(); }

    const char* string() const { return mData.c_str(); }
    const char* c_str() const { return mData.c_str(); }
    // Converts implicitly; a pointer taken from a temporary String8 dangles once the full
    // expression ends.
    operator const char*() const { return mData.c_str(); }
    // Counts bytes, not characters: a two-byte UTF-8 character adds 2.
    size_t size() const { return mData.size(); }
    size_t length() const { return mData.size(); }
    bool isEmpty() const { return mData.empty(); }

    bool operator==(const String8& o) const { return mData == o.mData; }
    bool operator!=(const String8& o) const { return mData != o.mData; }
    bool operator<(const String8& o) const { return mData < o.mData; }

private:
    std::string mData;
};

}  // namespace android
