/*
 * Writes the collected figures and then the sample lists to a file as JSON, in key order. It
 * returns false when the file cannot be opened or closed cleanly.
 */
#include "Results.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <cmath>

namespace oxa_bench {

bool Results::write(const std::string& path) const {
    FILE* out = fopen(path.c_str(), "we");
    if (out == nullptr) {
        fprintf(stderr, "oxa-bench: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    fprintf(out, "{\n\"figures\": {");
    // Goes before each entry and turns into a comma after the first, so no comma trails the last
    // one and an empty map still gives valid JSON.
    const char* separator = "\n";
    for (const auto& [key, value] : mFigures) {
        // A figure that could not be made (no events, say) is null, never an invalid number.
        if (std::isfinite(value)) {
            fprintf(out, "%s  \"%s\": %.6g", separator, key.c_str(), value);
        } else {
            fprintf(out, "%s  \"%s\": null", separator, key.c_str());
        }
        separator = ",\n";
    }
    fprintf(out, "\n},\n\"samples\": {");
    separator = "\n";
    for (const auto& [key, values] : mSamples) {
        fprintf(out, "%s  \"%s\": [", separator, key.c_str());
        for (size_t i = 0; i < values.size(); ++i) {
            fprintf(out, i == 0 ? "%.4g" : ",%.4g", values[i]);
        }
        fprintf(out, "]");
        separator = ",\n";
    }
    fprintf(out, "\n}\n}\n");
    // Closing flushes the buffered text, so a full disk can first show up here.
    return fclose(out) == 0;
}

}  // namespace oxa_bench
