// The simulated device's files that the service reads on every sampling cycle: the GPU
// utilization (sim/gpu_utilization) and the foreground package (sim/foreground_package),
// through the vendor calls the service makes and through the parser itself.
//
// Input: u8 which (even: the utilization, odd: the package), then the file's content.
//
// Checked: a utilization is taken exactly when the text is decimal digits with at most one
// line end ("\n" or "\r\n") after them and the number fits 32 bits, and then it is that
// number; the query through the driver agrees with the parser; the package is the first line
// without its line end, never longer than the file.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <platform/kel.h>
#include <platform/tunexnative.h>
#include <sim/DevicePaths.h>

#include "kel/Utilization.h"
#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"

using namespace oxa_fuzz;

namespace {

// What the file's text must give: the number, or -1 when it is not one.
int64_t expectedUtilization(const std::string& text) {
    std::string digits = text;
    if (digits.size() >= 2 && digits.compare(digits.size() - 2, 2, "\r\n") == 0) {
        digits.resize(digits.size() - 2);
    } else if (!digits.empty() && digits.back() == '\n') {
        digits.pop_back();
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const size_t significant = digits.find_first_not_of('0');
    if (significant != std::string::npos && digits.size() - significant > 10) return -1;
    const unsigned long long value = strtoull(digits.c_str(), nullptr, 10);
    return value > UINT32_MAX ? -1 : int64_t(value);
}

void checkUtilization(void* kel, const std::string& text) {
    const int64_t expected = expectedUtilization(text);
    uint32_t parsed = 7;
    const int err = oxa_sim::parseUtilization(text.data(), text.size(), &parsed);
    FUZZ_CHECK((err == 0) == (expected >= 0), "'%s': parser gave %d, expected %lld", text.c_str(),
               err, (long long)expected);
    FUZZ_CHECK(err != 0 || parsed == uint64_t(expected), "'%s' parsed as %u", text.c_str(), parsed);
    FUZZ_CHECK(err == 0 || parsed == 7, "a failed parse wrote its output");

    writeDeviceFile(oxa_sim::kGpuUtilization, text);
    uint32_t queried = 0;
    const int queryErr = kel_query_info(kel, KEL_INFO_GPU_UTILIZATION, sizeof(queried), &queried);
    // The driver reads at most a short head of the file; a longer one is never a number.
    if (text.size() < 64) {
        FUZZ_CHECK((queryErr == 0) == (err == 0), "query %d, parser %d", queryErr, err);
        FUZZ_CHECK(queryErr != 0 || queried == parsed, "query %u, parser %u", queried, parsed);
    } else {
        FUZZ_CHECK(queryErr != 0, "a %zu-byte file gave a utilization", text.size());
    }
}

void checkPackage(const std::string& text) {
    writeDeviceFile(oxa_sim::kForegroundPackage, text);
    const std::string name = TunexNative_getPackName();
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r' && text.find('\n') != std::string::npos)
        line.pop_back();
    // The name stops at a NUL byte, as any C string does.
    line = line.substr(0, line.find('\0'));
    FUZZ_CHECK(name.size() <= text.size(), "a package name longer than the file");
    FUZZ_CHECK(name.find('\n') == std::string::npos, "a line end inside the package name");
    FUZZ_CHECK(line.compare(0, name.size(), name) == 0, "package '%s' is not the first line",
               name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static void* const sKel = [] {
        usePrivateDirs();
        return kel_create();
    }();
    FuzzInput in(bytes, size);
    const uint8_t which = in.u8();
    const std::vector<uint8_t> content = in.rest();
    const std::string text(content.begin(), content.end());
    if (which % 2 == 0) {
        checkUtilization(sKel, text);
    } else {
        checkPackage(text);
    }
    return 0;
}
