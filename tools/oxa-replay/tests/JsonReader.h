// A strict reader of JSON text (RFC 8259) for the trace tests: whatever a trace viewer's
// parser would refuse, it refuses too, with the offset where it stopped.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace oxa_replay_test {

struct Json {
    enum Type { Null, Bool, Number, String, Array, Object };
    Type type = Null;
    bool boolean = false;
    double number = 0;
    bool integral = false;  // a number written without fraction or exponent
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    const Json& at(const std::string& key) const { return members.at(key); }
};

// False when `text` is not one whole JSON value; `error` then says where and why.
bool parseJson(const std::string& text, Json* out, std::string* error);

}  // namespace oxa_replay_test
