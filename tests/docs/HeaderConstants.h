// HeaderConstants: the integer constants of a C++ header as its text writes them, for the
// docs' tests to hold a page's table against. Every `constexpr` constant named kSomething is
// read: a scalar given by an integer expression (literals, earlier constants of the same
// header, + - * / % and parentheses, a functional cast such as size_t(4)), or an aggregate
// given by a braced list of such expressions or by another aggregate constant. A constant it
// cannot read is kept with the reason, so a test fails on it rather than pass over it.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace oxa_test {

class HeaderConstants {
public:
    struct Constant {
        std::string name;
        size_t line;  // of its name, from 1
        bool aggregate = false;
        long long value = 0;            // a scalar's
        std::vector<long long> fields;  // an aggregate's, in the order of its braced list
        std::string error;              // empty when read
    };

    // Reads the header; a file that cannot be read leaves it empty, with ok() false.
    explicit HeaderConstants(const std::string& path);

    bool ok() const { return mOk; }
    const std::vector<Constant>& constants() const { return mConstants; }
    // The constant named `name`, or null.
    const Constant* find(const std::string& name) const;

    // The member names of `struct NAME { TYPE member; ... }` in the header at `path`, in order
    // (what an aggregate's braced list fills); empty when there is no such struct.
    static std::vector<std::string> structMembers(const std::string& path,
                                                  const std::string& structName);

private:
    std::string mPath;
    bool mOk = false;
    std::vector<Constant> mConstants;
};

}  // namespace oxa_test
