// seed_headers_check: reads the record headers of the seeds (`make_seeds.py --headers`: a type,
// the header in hex, and "ok" or the reason the transport must give) and checks each against
// the transport's own header check. A wire change that the seeds did not follow shows here,
// not as a corpus whose every record is refused as "bad magic".

#include <stdio.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>

#include "Wire.h"

using namespace android;

namespace {

bool parseHex(const std::string& hex, wire::Header* header) {
    if (hex.size() != 2 * sizeof(*header)) return false;
    unsigned char* out = reinterpret_cast<unsigned char*>(header);
    for (size_t i = 0; i < sizeof(*header); ++i) {
        unsigned byte;
        if (sscanf(hex.c_str() + 2 * i, "%2x", &byte) != 1) return false;
        out[i] = static_cast<unsigned char>(byte);
    }
    return true;
}

// Null when the line's header gets the outcome it expects, else what went wrong.
std::string checkLine(const std::string& line) {
    std::istringstream in(line);
    uint32_t type = 0;
    std::string hex, expected;
    in >> type >> hex;
    std::getline(in >> std::ws, expected);
    wire::Header header;
    if (!parseHex(hex, &header)) {
        return "not a header of " + std::to_string(sizeof(header)) + " bytes";
    }
    const char* why = wire::checkHeader(header, type);
    const std::string got = why != nullptr ? why : "ok";
    return got == expected
                   ? ""
                   : "the transport says \"" + got + "\", the seed expects \"" + expected + "\"";
}

}  // namespace

int main() {
    int lines = 0, failures = 0;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.empty()) continue;
        ++lines;
        const std::string fault = checkLine(line);
        if (!fault.empty()) {
            (void)fprintf(stderr, "seed_headers_check: %s: %s\n", line.c_str(), fault.c_str());
            ++failures;
        }
    }
    if (lines == 0) {
        (void)fprintf(stderr, "seed_headers_check: no headers to check\n");
        return 1;
    }
    printf("seed_headers_check: %d headers, %d not as the seeds expect\n", lines, failures);
    return failures == 0 ? 0 : 1;
}
