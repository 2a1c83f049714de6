/*
 * Converts between UTF-8 and UTF-16 and compares UTF-16 strings unit by unit. Both conversions
 * walk the input once, turning it into code points and encoding those again. Bad input does not
 * stop them: it becomes U+FFFD and the walk goes on with the next byte or unit.
 */
#include <utils/Unicode.h>

#include <string.h>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[*i]; advances *i past it. Invalid or overlong sequences
// and encoded surrogates give U+FFFD and skip one byte.
char32_t decodeUtf8(const unsigned char* s, size_t len, size_t* i) {
    const unsigned char c = s[*i];
    size_t need;
    char32_t cp;
    if (c < 0x80) {
        ++*i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        need = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        need = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        need = 3;
        cp = c & 0x07;
    } else {
        ++*i;
        return kReplacement;
    }
    // *i + need is the index of the last continuation byte, so it must stay below len.
    if (*i + need >= len) {
        ++*i;
        return kReplacement;
    }
    for (size_t k = 1; k <= need; ++k) {
        if ((s[*i + k] & 0xC0) != 0x80) {
            ++*i;
            return kReplacement;
        }
        // C3 A9 starts with cp = 3 and ends as (3 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (s[*i + k] & 0x3F);
    }
    // Smallest code point for each count of continuation bytes; C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*i;
        return kReplacement;
    }
    *i += need + 1;
    return cp;
}

void appendUtf8(std::string* out, char32_t cp) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Lengths are explicit, so zero units are compared like others. When one string is a prefix of the
// other, the shorter sorts first.
int strzcmp16(const char16_t* s1, size_t n1, const char16_t* s2, size_t n2) {
    const size_t n = n1 < n2 ? n1 : n2;
    for (size_t i = 0; i < n; ++i) {
        const int d = int(uint16_t(s1[i])) - int(uint16_t(s2[i]));
        if (d != 0) return d;
    }
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

// s must not be null and must end in a zero unit.
size_t strlen16(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int strcmp16(const char16_t* s1, const char16_t* s2) {
    return strzcmp16(s1, strlen16(s1), s2, strlen16(s2));
}

namespace android {

std::u16string utf8ToUtf16(const char* utf8, size_t len) {
    std::u16string out;
    // Enough for the whole result: a unit uses up at least one byte, and a surrogate pair comes
    // from four.
    out.reserve(len);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
    size_t i = 0;
    while (i < len) {
        const char32_t cp = decodeUtf8(s, len, &i);
        if (cp >= 0x10000) {
            // U+1F3AE less 0x10000 is 0xF3AE; its top bits, 0x3C, give D83C and its low ten,
            // 0x3AE, give DFAE.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* utf16, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        const char32_t u = utf16[i];
        // The bounds check comes before the look at the next unit, so a high surrogate at the end
        // falls through to the replacement.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            appendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(&out, kReplacement);
        } else {
            appendUtf8(&out, u);
        }
    }
    return out;
}

}  // namespace android
