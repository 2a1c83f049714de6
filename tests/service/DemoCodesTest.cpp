// The demo speaks to the service through `service call` with the codes in tools/demo/codes.py;
// that file must say what the interface says, or the demo calls the wrong operations.

#include <stdio.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "IOrvexaService.h"
#include "OrvexaService.h"

using namespace android;

namespace {

// The NAME = number lines of a Python file; comments and other lines are skipped.
std::map<std::string, long> assignments(const std::string& path) {
    std::map<std::string, long> found;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        char name[64];
        long value;
        char rest;
        if (sscanf(line.c_str(), "%63[A-Z_] = %ld %c", name, &value, &rest) == 2) {
            found[name] = value;
        }
    }
    return found;
}

}  // namespace

TEST(DemoCodesTest, CodesFileMatchesTheInterface) {
    std::map<std::string, long> expected;
    for (const auto& call : IOrvexaService::kCallCodes) expected[call.name] = call.code;
    expected["SET_DEBUG_LEVEL"] = OrvexaService::kSetDebugLevelTransaction;
    expected["DEBUG_LEVEL_VERBOSE"] = OrvexaService::kDebugLevelVerbose;
    expected["SHELL_COMMAND"] = IBinder::SHELL_COMMAND_TRANSACTION;
    EXPECT_EQ(expected, assignments(OXA_DEMO_CODES));
}
