// UTF-8 <-> UTF-16 conversion and the platform's UTF-16 comparison.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Compares the common prefix unit by unit as unsigned 16-bit numbers; then the shorter sorts
// first. Returns <0, 0 or >0.
int strzcmp16(const char16_t* s1, size_t n1, const char16_t* s2, size_t n2);
int strcmp16(const char16_t* s1, const char16_t* s2);
size_t strlen16(const char16_t* s);

namespace android {

// Invalid input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD.
std::u16string utf8ToUtf16(const char* utf8, size_t len);
std::string utf16ToUtf8(const char16_t* utf16, size_t len);

}  // namespace android
