// String16: the platform's UTF-16 string, built from UTF-8 or UTF-16.
#pragma once

#include <stddef.h>

#include <string>

#include <utils/Unicode.h>

namespace android {

// Holds UTF-16 text in a std::u16string, so each copy owns its own units and string() is
// terminated. The ordering operators and the two helpers at the end go through compare(), while
// `==` and `!=` compare the stored units directly. A pointer from string() lasts only until the
// object is changed or destroyed.
class String8;

class String16 {
public:
    String16() = default;
    String16(const String16&) = default;
    String16(String16&&) noexcept = default;
    String16& operator=(const String16&) = default;
    String16& operator=(String16&&) noexcept = default;
    // Null gives an empty string; the overload with a length has no such check.
    explicit String16(const char16_t* o) : mData(o ? o : u"") {}
    String16(const char16_t* o, size_t len) : mData(o, len) {}
    explicit String16(const char* utf8);
    String16(const char* utf8, size_t len);
    explicit String16(const String8& o);

    const char16_t* string() const { return mData.c_str(); }
    // Counts UTF-16 units, so a character stored as a surrogate pair counts as 2.
    size_t size() const { return mData.size(); }

    void setTo(const String16& other) { mData = other.mData; }
    void setTo(const char16_t* other, size_t len) { mData.assign(other, len); }
    void append(const String16& other) { mData += other.mData; }
    bool startsWith(const String16& prefix) const;
    bool contains(const char16_t* chrs) const;

    int compare(const String16& other) const;
    bool operator<(const String16& o) const { return compare(o) < 0; }
    bool operator<=(const String16& o) const { return compare(o) <= 0; }
    bool operator==(const String16& o) const { return mData == o.mData; }
    bool operator!=(const String16& o) const { return mData != o.mData; }
    bool operator>=(const String16& o) const { return compare(o) >= 0; }
    bool operator>(const String16& o) const { return compare(o) > 0; }

private:
    std::u16string mData;
};

inline int compare_type(const String16& lhs, const String16& rhs) { return lhs.compare(rhs); }
// Gives 1 when lhs sorts before rhs, otherwise 0, also for equal strings.
inline int strictly_order_type(const String16& lhs, const String16& rhs) {
    return lhs.compare(rhs) < 0;
}

}  // namespace android
