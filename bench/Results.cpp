#include "Results.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <cmath>

namespace oxa_bench {

bool Results::write(const std::string& path) const {
    FILE* out = fopen(path.c_str(), "we");
    if (out == nullptr) {
        (void)fprintf(stderr, "oxa-bench: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    (void)fprintf(out, "{\n\"figures\": {");
    const char* separator = "\n";
    for (const auto& [key, value] : mFigures) {
        // A figure that could not be made (no events, say) is null, never an invalid number.
        if (std::isfinite(value)) {
            (void)fprintf(out, "%s  \"%s\": %.6g", separator, key.c_str(), value);
        } else {
            (void)fprintf(out, "%s  \"%s\": null", separator, key.c_str());
        }
        separator = ",\n";
    }
    (void)fprintf(out, "\n},\n\"samples\": {");
    separator = "\n";
    for (const auto& [key, values] : mSamples) {
        (void)fprintf(out, "%s  \"%s\": [", separator, key.c_str());
        for (size_t i = 0; i < values.size(); ++i) {
            (void)fprintf(out, i == 0 ? "%.4g" : ",%.4g", values[i]);
        }
        (void)fprintf(out, "]");
        separator = ",\n";
    }
    (void)fprintf(out, "\n}\n}\n");
    // A write that failed before the last one (a full disk) leaves only the stream's error.
    const bool written = ferror(out) == 0;
    if (fclose(out) != 0 || !written) {
        (void)fprintf(stderr, "oxa-bench: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace oxa_bench
