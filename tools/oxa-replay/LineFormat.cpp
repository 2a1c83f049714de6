#include "LineFormat.h"

#include <string.h>

namespace oxa_replay {

namespace {

// The literal parts of a format: one before each conversion and one after the last.
std::vector<std::string> literalParts(const char* format) {
    std::vector<std::string> parts(1);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            parts.back() += *p;
        } else if (p[1] == '%') {
            parts.back() += '%';
            ++p;
        } else {
            // Flags, width, precision and length, up to the conversion's letter.
            ++p;
            while (*p != '\0' && strchr("-+ #0123456789.hlLqjzt", *p) != nullptr) ++p;
            if (*p == '\0') break;
            parts.emplace_back();
        }
    }
    return parts;
}

bool matchFrom(const std::vector<std::string>& parts, size_t field, const std::string& text,
               size_t at, std::vector<std::string>* fields) {
    const std::string& next = parts[field + 1];
    if (field + 2 == parts.size()) {
        // The last field ends where the last part begins, which ends the text.
        if (text.size() < at + next.size() ||
            text.compare(text.size() - next.size(), next.size(), next) != 0) {
            return false;
        }
        fields->push_back(text.substr(at, text.size() - next.size() - at));
        return true;
    }
    for (size_t end = text.rfind(next); end != std::string::npos && end >= at;
         end = end == 0 ? std::string::npos : text.rfind(next, end - 1)) {
        fields->push_back(text.substr(at, end - at));
        if (matchFrom(parts, field + 1, text, end + next.size(), fields)) return true;
        fields->pop_back();
    }
    return false;
}

}  // namespace

bool matchFormat(const char* format, const std::string& text, std::vector<std::string>* fields) {
    fields->clear();
    // Most formats differ from a line already before their first conversion.
    const size_t head = strcspn(format, "%");
    if (text.compare(0, head, format, head) != 0) return false;
    const std::vector<std::string> parts = literalParts(format);
    if (text.compare(0, parts[0].size(), parts[0]) != 0) return false;
    if (parts.size() == 1) return text.size() == parts[0].size();
    return matchFrom(parts, 0, text, parts[0].size(), fields);
}

}  // namespace oxa_replay
