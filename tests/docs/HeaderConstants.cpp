/*
 * Evaluates the integer constants of a C++ header from its text, without compiling it. The
 * constructor blanks the comments, then has readIncluded walk the quoted includes depth first, so
 * that their constants fill two shared maps, scalars and aggregates, before readConstants reads
 * the header itself over those maps. What the includes define serves as known names and is not
 * listed in mConstants. Initializers go through Expression, a recursive descent evaluator; a
 * constant that fails keeps its error and stays out of the maps. structMembers stands apart and
 * reads its file afresh.
 */
#include "HeaderConstants.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace oxa_test {

namespace {

// The text with its comments blanked out, line ends kept, so that offsets still give lines.
std::string withoutComments(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '"') {  // a string literal may hold "//"
            for (++i; i < out.size() && out[i] != '"'; ++i) {
                // Steps over the escaped character, so that \" does not end the literal.
                if (out[i] == '\\') ++i;
            }
        } else if (out.compare(i, 2, "//") == 0) {
            for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            size_t end = out.find("*/", i + 2);
            // An unclosed comment blanks the rest of the text.
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i) {
                if (out[i] != '\n') out[i] = ' ';
            }
            // The outer loop adds one again; without this step the character right after the
            // comment would go unseen, such as the slash that opens a second comment.
            --i;
        }
    }
    return out;
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\n");
    return text.substr(begin, end - begin + 1);
}

// isalnum is undefined for negative values, which a plain char may hold for bytes from 0x80 up,
// hence the cast.
bool isIdentifierChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Integer expressions over the constants read so far.
class Expression {
public:
    Expression(const std::string& text, const std::map<std::string, long long>& known)
        : mText(text), mKnown(known) {}

    // False, with the reason, when the text is no integer expression of known names.
    bool evaluate(long long* value, std::string* error) {
        *value = sum();
        // The grammar stops at the first thing it cannot use, so leftover text is an error: "4 5"
        // reads 4 and then fails at "5".
        skipSpace();
        if (mError.empty() && mAt != mText.size()) fail("unexpected text");
        *error = mError;
        return mError.empty();
    }

private:
    void skipSpace() {
        while (mAt < mText.size() && isspace(static_cast<unsigned char>(mText[mAt]))) ++mAt;
    }
    // Consumes the character on a match alone, but moves past blanks either way, so mAt afterwards
    // stands on the next token.
    bool take(char c) {
        skipSpace();
        if (mAt < mText.size() && mText[mAt] == c) {
            ++mAt;
            return true;
        }
        return false;
    }
    void fail(const std::string& why) {
        if (mError.empty()) mError = why + " at \"" + mText.substr(mAt) + "\" of \"" + mText + "\"";
    }
    // Precedence comes from the call order: sum takes products, product takes unaries, unary takes
    // primaries. The loop makes it left-associative: 10 - 3 - 2 goes 10, 7, 5.
    long long sum() {
        long long value = product();
        for (;;) {
            if (take('+')) {
                value += product();
            } else if (take('-')) {
                value -= product();
            } else {
                return value;
            }
        }
    }
    long long product() {
        long long value = unary();
        for (;;) {
            if (take('*')) {
                value *= unary();
            } else if (take('/') || take('%')) {
                // take() has already moved past the operator, so it is the character just before
                // mAt.
                bool divide = mText[mAt - 1] == '/';
                long long by = unary();
                // Checked before dividing, as integer division by zero is undefined. A failed
                // operand also comes back as 0, and then fail() keeps the earlier reason.
                if (by == 0) {
                    fail("division by zero");
                    return 0;
                }
                value = divide ? value / by : value % by;
            } else {
                return value;
            }
        }
    }
    long long unary() {
        if (take('-')) return -unary();
        if (take('+')) return unary();
        return primary();
    }
    long long primary() {
        skipSpace();
        if (take('(')) {
            long long value = sum();
            if (!take(')')) fail("missing )");
            return value;
        }
        if (mAt < mText.size() && isdigit(static_cast<unsigned char>(mText[mAt]))) {
            char* end;
            // Base 0 follows the prefix as C++ does: 0x10 is 16 and 010 is 8.
            long long value = strtoll(mText.c_str() + mAt, &end, 0);
            // The end pointer lies in mText's own buffer, so the difference is the new offset.
            // Suffix letters are then passed over, so "64u" gives 64.
            mAt = end - mText.c_str();
            while (mAt < mText.size() && strchr("uUlLzZ", mText[mAt]) != nullptr) ++mAt;
            return value;
        }
        size_t begin = mAt;
        while (mAt < mText.size() && (isIdentifierChar(mText[mAt]) || mText[mAt] == ':')) ++mAt;
        std::string name = mText.substr(begin, mAt - begin);
        // Reached at the end of the text and at characters that start no operand, such as the
        // quote of a string literal.
        if (name.empty()) {
            fail("no number or name");
            return 0;
        }
        // A functional cast, size_t(4): the value of what it casts.
        if (take('(')) {
            // The name in front is not looked up in mKnown: size_t(2 * 3) goes back to sum() and
            // gives 6.
            long long value = sum();
            if (!take(')')) fail("missing )");
            return value;
        }
        // The maps are keyed by bare names, so "limits::kMax" is looked up as "kMax".
        std::string unqualified =
                name.substr(name.rfind(':') == std::string::npos ? 0 : name.rfind(':') + 1);
        auto known = mKnown.find(unqualified);
        if (known == mKnown.end()) {
            // Back to the start of the name, so that the message quotes the text from there on.
            mAt = begin;
            fail("unknown name " + name);
            return 0;
        }
        return known->second;
    }

    // Held by reference: the text and the map must outlive the object. readConstants keeps to this
    // by building and using it within one statement.
    const std::string& mText;
    const std::map<std::string, long long>& mKnown;
    size_t mAt = 0;
    std::string mError;
};

// The parts of a braced list, split at its top-level commas; an empty last part (a trailing
// comma) is no part.
std::vector<std::string> listParts(const std::string& braced) {
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    // The bounds leave out the outer braces. Writing i + 1 on the left avoids the unsigned wrap
    // that size() - 1 would have on an empty string.
    for (size_t i = 1; i + 1 < braced.size(); ++i) {
        char c = braced[i];
        if (c == '(' || c == '{') ++depth;
        if (c == ')' || c == '}') --depth;
        // Commas inside brackets stay in their part: "{1, size_t(2), {3, 4}}" splits into "1",
        // "size_t(2)" and "{3, 4}", the last of which Expression then rejects.
        if (c == ',' && depth == 0) {
            parts.push_back(trim(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!trim(part).empty()) parts.push_back(trim(part));
    return parts;
}

// A missing file and an empty one both give an empty string; ok tells them apart.
std::string fileText(const std::string& path, bool* ok) {
    std::ifstream in(path);
    *ok = bool(in);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The constants of a header's text (its comments blanked out), each read over the names that
// `scalars` and `aggregates` know, which it adds to.
std::vector<HeaderConstants::Constant> readConstants(
        const std::string& text, std::map<std::string, long long>* knownScalars,
        std::map<std::string, std::vector<long long>>* knownAggregates) {
    using Constant = HeaderConstants::Constant;
    std::map<std::string, long long>& scalars = *knownScalars;
    std::map<std::string, std::vector<long long>>& aggregates = *knownAggregates;
    std::vector<Constant> constants;
    static const std::regex kConstexpr(R"(\bconstexpr\b)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kConstexpr);
         it != std::sregex_iterator(); ++it) {
        size_t start = it->position() + it->length();
        // The first of these characters decides the form: "=" or "{" starts an initializer, "("
        // means a function, a constructor or if constexpr, and ";" means no initializer.
        size_t stop = text.find_first_of("={(;", start);
        if (stop == std::string::npos || text[stop] == '(' || text[stop] == ';') continue;
        // The declaration's last word is the constant's name.
        size_t nameEnd = stop;
        while (nameEnd > start && isspace(static_cast<unsigned char>(text[nameEnd - 1]))) --nameEnd;
        size_t nameBegin = nameEnd;
        while (nameBegin > start && isIdentifierChar(text[nameBegin - 1])) --nameBegin;
        Constant constant;
        constant.name = text.substr(nameBegin, nameEnd - nameBegin);
        // This also drops arrays: the text before "=" ends in "]", which leaves an empty name.
        if (constant.name.size() < 2 || constant.name[0] != 'k' || !isupper(constant.name[1])) {
            continue;
        }
        // Counting works because blanking the comments kept the line ends.
        constant.line =
                1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(nameBegin), '\n');
        // The initializer: to the semicolon after `=`, or the braces after the name.
        size_t end = stop + 1;
        // With "int kA{4};" stop is the opening brace itself, so the depth starts at 1, falls to 0
        // at the closing brace, and the loop breaks there. With "=" it runs to a semicolon outside
        // brackets.
        int depth = text[stop] == '{' ? 1 : 0;
        for (; end < text.size() && !(depth == 0 && text[end] == ';'); ++end) {
            if (text[end] == '(' || text[end] == '{') ++depth;
            if (text[end] == ')' || text[end] == '}') --depth;
            if (depth == 0 && text[stop] == '{') break;
        }
        // The brace form keeps its braces, so "kA{1, 2}" and "kA = {1, 2}" give the same init.
        std::string init = text[stop] == '{' ? text.substr(stop, end + 1 - stop)
                                             : trim(text.substr(stop + 1, end - stop - 1));
        if (!init.empty() && init.front() == '{') {
            constant.aggregate = true;
            for (const std::string& part : listParts(init)) {
                long long value = 0;
                std::string error;
                if (!Expression(part, scalars).evaluate(&value, &error)) {
                    // Fields read before the bad part stay in place, so check error before using
                    // them.
                    constant.error = error;
                    break;
                }
                constant.fields.push_back(value);
            }
            if (constant.error.empty() && constant.fields.size() == 1) {
                constant.aggregate = false;  // int k{4} is a scalar
                constant.value = constant.fields.front();
                constant.fields.clear();
            }
        } else if (aggregates.count(init) != 0) {
            // Expression knows scalars alone, so an initializer that is exactly the name of an
            // aggregate is caught before it gets there.
            constant.aggregate = true;
            constant.fields = aggregates[init];
        } else {
            Expression(init, scalars).evaluate(&constant.value, &constant.error);
        }
        // Only constants without an error become known names. A repeated name overwrites the
        // earlier entry, so the header's own constants win over those of its includes.
        if (constant.error.empty()) {
            if (constant.aggregate) {
                aggregates[constant.name] = constant.fields;
            } else {
                scalars[constant.name] = constant.value;
            }
        }
        constants.push_back(constant);
    }
    return constants;
}

// What the headers that `path` includes by a path beside it ("BoundedExecutor.h") define, and
// what theirs do, first: a constant may be given by one of theirs.
void readIncluded(const std::string& path, std::map<std::string, long long>* scalars,
                  std::map<std::string, std::vector<long long>>* aggregates,
                  std::set<std::string>* visited) {
    bool ok;
    std::string text = withoutComments(fileText(path, &ok));
    // With no slash, rfind gives npos and adding 1 wraps to 0, so the folder is empty: "src/Foo.h"
    // gives "src/", "Foo.h" gives "".
    std::string folder = path.substr(0, path.rfind('/') + 1);
    static const std::regex kInclude(R"re(#\s*include\s*"([^"]+)")re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kInclude);
         it != std::sregex_iterator(); ++it) {
        std::string included = folder + (*it)[1].str();
        // insert reports false for a path seen before, which ends include cycles and spares a
        // second read.
        if (!visited->insert(included).second) continue;
        bool found;
        std::string includedText = withoutComments(fileText(included, &found));
        // An include that is not beside the header is passed over; a constant that needs a name
        // from it then gets an unknown name error.
        if (!found) continue;
        // Must come before readConstants: if this header has kB = kA + 1 and its own include has
        // kA = 4, kA has to be in the map for kB to come out as 5.
        readIncluded(included, scalars, aggregates, visited);
        readConstants(includedText, scalars, aggregates);
    }
}

}  // namespace

HeaderConstants::HeaderConstants(const std::string& path) : mPath(path) {
    std::string text = withoutComments(fileText(path, &mOk));
    std::map<std::string, long long> scalars;
    std::map<std::string, std::vector<long long>> aggregates;
    // The header itself counts as visited, so an include that leads back to it does not read it as
    // one more include.
    std::set<std::string> visited = {path};
    readIncluded(path, &scalars, &aggregates, &visited);
    mConstants = readConstants(text, &scalars, &aggregates);
}

// With duplicate names the first one is returned. The pointer leads into mConstants, so it must
// not outlive this object.
const HeaderConstants::Constant* HeaderConstants::find(const std::string& name) const {
    for (const Constant& constant : mConstants) {
        if (constant.name == name) return &constant;
    }
    return nullptr;
}

std::vector<std::string> HeaderConstants::structMembers(const std::string& path,
                                                        const std::string& structName) {
    bool ok;
    std::string text = withoutComments(fileText(path, &ok));
    std::smatch found;
    // structName goes into the pattern as it is, so it must be a plain identifier. The brace has
    // to follow the name directly; a struct with a base list is not matched.
    if (!std::regex_search(text, found, std::regex(R"(\bstruct\s+)" + structName + R"(\s*\{)"))) {
        return {};
    }
    size_t begin = found.position() + found.length();
    size_t end = text.find('}', begin);
    std::vector<std::string> members;
    // A member is the word right before the semicolon or before its default value: "size_t a; int
    // b = 4;" gives a and b.
    static const std::regex kMember(R"(([A-Za-z_]\w*)\s*(=[^;]*)?;)");
    std::string body = text.substr(begin, end - begin);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kMember);
         it != std::sregex_iterator(); ++it) {
        members.push_back((*it)[1]);
    }
    return members;
}

}  // namespace oxa_test
