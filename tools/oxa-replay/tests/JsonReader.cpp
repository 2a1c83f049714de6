/*
 * Turns JSON text into a tree of Json nodes by recursive descent, straight from the characters.
 * The first character of a value decides which function reads it, and arrays and objects come back
 * to value() one level deeper for what they hold. The functions share one cursor, which only moves
 * forward, and a failure travels up as false, so the caller gets the reason and the offset where
 * reading stopped. A Reader is good for one document.
 */
#include "JsonReader.h"

#include <stdlib.h>

namespace oxa_replay_test {

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : mText(text) {}

    bool document(Json* out, std::string* error) {
        // The comma operator skips trailing blanks before the end check, so "1 " passes while "1
        // 2" fails with "extra text" at offset 2.
        const bool ok = value(out, 0) && (skipBlanks(), mAt == mText.size() || fail("extra text"));
        if (!ok) *error = "at offset " + std::to_string(mAt) + ": " + mError;
        return ok;
    }

private:
    // The outermost value has depth 0, so a value inside 64 containers is read and one inside 65
    // is refused. This bounds the recursion, and with it the stack used.
    static constexpr int kMaxDepth = 64;

    bool fail(const std::string& why) {
        if (mError.empty()) mError = why;
        return false;
    }
    void skipBlanks() {
        while (mAt < mText.size() && (mText[mAt] == ' ' || mText[mAt] == '\t' ||
                                      mText[mAt] == '\n' || mText[mAt] == '\r'))
            ++mAt;
    }
    bool literal(const char* word) {
        const std::string w = word;
        // compare() clamps at the end of the text, so a cut "tru" is simply unequal. "truex"
        // passes here and fails in the caller, which finds the "x".
        if (mText.compare(mAt, w.size(), w) != 0) return fail("not a value");
        mAt += w.size();
        return true;
    }
    bool value(Json* out, int depth) {
        if (depth > kMaxDepth) return fail("nested too deep");
        skipBlanks();
        if (mAt >= mText.size()) return fail("end of text where a value should be");
        const char c = mText[mAt];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out->type = Json::String;
            return string(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->type = Json::Bool;
            out->boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        // Sets no type: it relies on `out` being a fresh Json, whose type is already Null.
        if (c == 'n') return literal("null");
        return number(out);
    }
    bool digits() {
        const size_t from = mAt;
        while (mAt < mText.size() && mText[mAt] >= '0' && mText[mAt] <= '9') ++mAt;
        return mAt > from;
    }
    bool number(Json* out) {
        const size_t from = mAt;
        if (mText[mAt] == '-') ++mAt;
        // A leading zero stands alone, so "01" ends after the "0" and the caller refuses the "1"
        // that is left.
        if (mAt < mText.size() && mText[mAt] == '0') {
            ++mAt;
        } else if (!digits()) {
            return fail("not a value");
        }
        out->integral = true;
        if (mAt < mText.size() && mText[mAt] == '.') {
            ++mAt;
            if (!digits()) return fail("no digits after the point");
            out->integral = false;
        }
        if (mAt < mText.size() && (mText[mAt] == 'e' || mText[mAt] == 'E')) {
            ++mAt;
            if (mAt < mText.size() && (mText[mAt] == '+' || mText[mAt] == '-')) ++mAt;
            if (!digits()) return fail("no digits in the exponent");
            out->integral = false;
        }
        out->type = Json::Number;
        // The span is already checked, so forms that strtod would take by itself, such as "inf" or
        // hex, do not get this far.
        out->number = strtod(mText.substr(from, mAt - from).c_str(), nullptr);
        return true;
    }
    bool hex4(uint32_t* unit) {
        if (mAt + 4 > mText.size()) return fail("short \\u escape");
        *unit = 0;
        // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, then 14 * 16
        // + 9 = 233.
        for (int i = 0; i < 4; ++i) {
            const char h = mText[mAt++];
            const int v = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (v < 0) return fail("bad \\u escape");
            *unit = *unit * 16 + uint32_t(v);
        }
        return true;
    }
    // Expects a code point up to 0x10ffff that is no surrogate, which string() ensures. For
    // example, 0xe9 becomes the bytes 0xc3 0xa9.
    static void appendUtf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            *out += char(cp);
        } else if (cp < 0x800) {
            *out += char(0xc0 | (cp >> 6));
            *out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            *out += char(0xe0 | (cp >> 12));
            *out += char(0x80 | ((cp >> 6) & 0x3f));
            *out += char(0x80 | (cp & 0x3f));
        } else {
            *out += char(0xf0 | (cp >> 18));
            *out += char(0x80 | ((cp >> 12) & 0x3f));
            *out += char(0x80 | ((cp >> 6) & 0x3f));
            *out += char(0x80 | (cp & 0x3f));
        }
    }
    // One UTF-8 sequence, copied; false for anything that is not one.
    bool utf8(std::string* out) {
        const auto c = static_cast<unsigned char>(mText[mAt]);
        // The lead byte gives the length. Zero marks bytes that cannot lead: continuation bytes,
        // 0xc0 and 0xc1 (only overlong forms), and 0xf5 upwards (beyond 0x10ffff).
        const size_t length = c < 0x80                ? 1
                              : c >= 0xc2 && c < 0xe0 ? 2
                              : c >= 0xe0 && c < 0xf0 ? 3
                              : c >= 0xf0 && c < 0xf5 ? 4
                                                      : 0;
        if (length == 0 || mAt + length > mText.size()) return fail("not UTF-8");
        // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3
        // and 4.
        uint32_t cp = length == 1 ? c : c & (0x3f >> (length - 1));
        for (size_t k = 1; k < length; ++k) {
            const auto d = static_cast<unsigned char>(mText[mAt + k]);
            if ((d & 0xc0) != 0x80) return fail("not UTF-8");
            cp = cp << 6 | (d & 0x3f);
        }
        // Indexed by length: the smallest code point that needs that many bytes. The bytes e0 80
        // 80 decode to 0, below 0x800, and are refused as overlong.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000))
            return fail("not UTF-8");
        out->append(mText, mAt, length);
        mAt += length;
        return true;
    }
    // Reads values and member names alike. The cursor must be on the opening quote, which both
    // callers have checked.
    bool string(std::string* out) {
        ++mAt;  // the opening quote
        out->clear();
        while (mAt < mText.size()) {
            const auto c = static_cast<unsigned char>(mText[mAt]);
            if (c == '"') {
                ++mAt;
                return true;
            }
            if (c < 0x20) return fail("a control character in a string");
            if (c != '\\') {
                if (!utf8(out)) return false;
                continue;
            }
            // This break leaves the loop, so a backslash at the very end is reported as a missing
            // closing quote.
            if (++mAt >= mText.size()) break;
            const char e = mText[mAt++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t unit;
                    if (!hex4(&unit)) return false;
                    if (unit >= 0xd800 && unit < 0xdc00) {
                        uint32_t low;
                        if (mText.compare(mAt, 2, "\\u") != 0) return fail("a lone surrogate");
                        mAt += 2;
                        if (!hex4(&low)) return false;
                        if (low < 0xdc00 || low >= 0xe000) return fail("a lone surrogate");
                        // Joins a surrogate pair: d83d and de00 give 0x10000 + 0xf400 + 0x200 =
                        // 0x1f600.
                        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                    } else if (unit >= 0xdc00 && unit < 0xe000) {
                        return fail("a lone surrogate");
                    }
                    appendUtf8(unit, out);
                    break;
                }
                default: return fail("a bad escape");
            }
        }
        return fail("a string without its closing quote");
    }
    bool array(Json* out, int depth) {
        out->type = Json::Array;
        ++mAt;
        skipBlanks();
        // The empty array is settled here because the loop demands an item each time round; that
        // is also what refuses "[1,]".
        if (mAt < mText.size() && mText[mAt] == ']') {
            ++mAt;
            return true;
        }
        for (;;) {
            Json item;
            if (!value(&item, depth + 1)) return false;
            out->items.push_back(std::move(item));
            skipBlanks();
            if (mAt >= mText.size()) return fail("an array without its end");
            // The cursor steps past the character before it is judged, so the next line looks back
            // by one and a failure's offset lies just after the culprit.
            if (mText[mAt++] == ']') return true;
            if (mText[mAt - 1] != ',') return fail("no comma between items");
        }
    }
    bool object(Json* out, int depth) {
        out->type = Json::Object;
        ++mAt;
        skipBlanks();
        if (mAt < mText.size() && mText[mAt] == '}') {
            ++mAt;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (mAt >= mText.size() || mText[mAt] != '"') return fail("a member without a name");
            std::string key;
            if (!string(&key)) return false;
            skipBlanks();
            if (mAt >= mText.size() || mText[mAt++] != ':') return fail("no colon after a name");
            Json member;
            if (!value(&member, depth + 1)) return false;
            if (!out->members.emplace(key, std::move(member)).second)
                return fail("the member " + key + " twice");
            skipBlanks();
            if (mAt >= mText.size()) return fail("an object without its end");
            if (mText[mAt++] == '}') return true;
            if (mText[mAt - 1] != ',') return fail("no comma between members");
        }
    }

    const std::string& mText;
    // Must not pass mText.size(): compare() throws when its start lies beyond the end.
    size_t mAt = 0;
    std::string mError;
};

}  // namespace

// Clears `out` first, so nothing of an earlier parse remains. After a failure `out` may hold the
// part already read; `error` is written only then.
bool parseJson(const std::string& text, Json* out, std::string* error) {
    *out = Json();
    return Reader(text).document(out, error);
}

}  // namespace oxa_replay_test
