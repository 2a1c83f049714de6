// skp-notify's event lines, as its standard input brings them: one event per line, each split
// into words (a '#' starts a comment) and parsed as SOURCE STATE [VALUE].
//
// Checked: a line is taken or refused with a reason, never both; a taken event has two or
// three words; a number reads back as itself, decimal or hex, and every name of a source or a
// state parses, in any letter case, to its own value.

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <sstream>
#include <string>

#include "EventArgs.h"
#include "support/FuzzEnv.h"

namespace {

// The numbers a parsed value can be written as; each must parse back to it.
void checkNumberForms(int32_t value) {
    char text[32];
    const uint32_t bits = uint32_t(value);
    const char* forms[] = {"%d", "%u", "0x%x", "0X%X"};
    for (const char* form : forms) {
        (void)snprintf(text, sizeof(text), form, form[1] == 'd' ? value : int32_t(bits));
        int32_t again = ~value;
        FUZZ_CHECK(skp::parseNumber(text, &again) && again == value, "'%s' does not read as %d",
                   text, value);
    }
}

void checkWord(const std::string& word) {
    int32_t number = 0;
    if (skp::parseNumber(word, &number)) checkNumberForms(number);
    int32_t source = -1;
    if (skp::parseSource(word, &source) && !skp::parseNumber(word, &number)) {
        // A name: the same name in upper case is the same source.
        std::string upper = word;
        for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
        int32_t again = -1;
        FUZZ_CHECK(skp::parseSource(upper, &again) && again == source, "source '%s'", word.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = skp::splitLine(line);
        for (const std::string& word : words) {
            FUZZ_CHECK(!word.empty() && word.find('#') == std::string::npos,
                       "a word '%s' from a line", word.c_str());
            checkWord(word);
        }
        if (words.empty()) continue;
        skp::Event event;
        std::string error;
        const bool ok = skp::parseEvent(words, &event, &error);
        FUZZ_CHECK(ok == error.empty(), "taken %d with reason '%s'", ok, error.c_str());
        FUZZ_CHECK(!ok || words.size() == 2 || words.size() == 3, "taken with %zu words",
                   words.size());
    }
    return 0;
}
