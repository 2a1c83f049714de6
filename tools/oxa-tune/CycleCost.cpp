/*
 * Takes the price of a sampling cycle from a benchmark results file by plain text search, without
 * parsing the JSON. The whole file is read into a string, the first quoted text that begins with
 * the benchmark's name marks the entry, and the time and its unit are picked from what follows, up
 * to the next closing brace. The time is scaled to nanoseconds; on failure `ns` keeps its old
 * value.
 */
#include "CycleCost.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace oxa_tune {

namespace {

// Without a closing quote this also matches a name with a suffix, such as BM_SamplingCycle/8.
constexpr char kBenchmark[] = "\"BM_SamplingCycle";

// The value of `"key": ...` after `from` in a benchmark entry.
std::string fieldAfter(const std::string& json, size_t from, const std::string& key) {
    const size_t end = json.find('}', from);
    const size_t at = json.find("\"" + key + "\"", from);
    if (at == std::string::npos || at > end) return "";
    size_t value = json.find(':', at);
    if (value == std::string::npos) return "";
    value = json.find_first_not_of(" \t\n\"", value + 1);
    const size_t stop = json.find_first_of(",}\"\n", value);
    return json.substr(value, stop - value);
}

}  // namespace

bool readCycleCost(const std::string& path, double* ns, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    const std::string json = all.str();
    const size_t entry = json.find(kBenchmark);
    if (entry == std::string::npos) {
        *error = path + ": no BM_SamplingCycle in the benchmark results";
        return false;
    }
    const std::string time = fieldAfter(json, entry, "real_time");
    const std::string unit = fieldAfter(json, entry, "time_unit");
    char* end = nullptr;
    const double value = strtod(time.c_str(), &end);
    double scale = 0;
    if (unit == "ns") scale = 1;
    if (unit == "us") scale = 1e3;
    if (unit == "ms") scale = 1e6;
    // `!(value > 0)` turns away NaN too, which strtod can return and `value <= 0` would let
    // through.
    if (time.empty() || end == time.c_str() || scale == 0 || !(value > 0)) {
        *error = path + ": BM_SamplingCycle has no time in ns, us or ms";
        return false;
    }
    *ns = value * scale;
    return true;
}

}  // namespace oxa_tune
