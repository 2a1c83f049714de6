// The demo reads the service's log with the formats in tools/demo/loglines.py; that file must
// say what service/LogLines.h says, or the demo waits for lines the service no longer writes
// and draws its picture from none.

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "LogLines.h"

namespace {

// Every format of LogLines.h by its name there without the OXA_LINE_ prefix (the tag as TAG):
// the values as the compiler reads the header.
const std::map<std::string, std::string> kHeader = {
        {"TAG", OXA_LOG_TAG},
        {"STUB_FOREGROUND", OXA_LINE_STUB_FOREGROUND},
        {"PROXY_EVENT", OXA_LINE_PROXY_EVENT},
        {"EVENT", OXA_LINE_EVENT},
        {"EVENT_NUMBERED", OXA_LINE_EVENT_NUMBERED},
        {"CALLER", OXA_LINE_CALLER},
        {"SKIP", OXA_LINE_SKIP},
        {"INVALID_PID", OXA_LINE_INVALID_PID},
        {"CALLER_OPEN_FAILED", OXA_LINE_CALLER_OPEN_FAILED},
        {"CALLER_READ_FAILED", OXA_LINE_CALLER_READ_FAILED},
        {"FOREGROUND_CHANGED", OXA_LINE_FOREGROUND_CHANGED},
        {"AUDIO_IRREGULAR", OXA_LINE_AUDIO_IRREGULAR},
        {"APP_RESUMED", OXA_LINE_APP_RESUMED},
        {"OVERRIDE_SET", OXA_LINE_OVERRIDE_SET},
        {"OVERRIDE_CLEARED", OXA_LINE_OVERRIDE_CLEARED},
        {"OVERRIDES_DAMAGED", OXA_LINE_OVERRIDES_DAMAGED},
        {"OVERRIDES_DAMAGED_KEPT", OXA_LINE_OVERRIDES_DAMAGED_KEPT},
        {"SAMPLER_STARTING", OXA_LINE_SAMPLER_STARTING},
        {"GPU_SAMPLE", OXA_LINE_GPU_SAMPLE},
        {"GPU_QUERY_FAILED", OXA_LINE_GPU_QUERY_FAILED},
        {"SAMPLER_EXIT", OXA_LINE_SAMPLER_EXIT},
        {"SERVICE_START", OXA_LINE_SERVICE_START},
        {"SAMPLER_TID", OXA_LINE_SAMPLER_TID},
        {"CLASSIFIER_CHANGED", OXA_LINE_CLASSIFIER_CHANGED},
        {"THRESHOLD_CHANGED", OXA_LINE_THRESHOLD_CHANGED},
        {"INTERVAL_CHANGED", OXA_LINE_INTERVAL_CHANGED},
        {"TUNEX_SWITCH", OXA_LINE_TUNEX_SWITCH},
        {"KEL_SWITCH", OXA_LINE_KEL_SWITCH},
        {"FORCED", OXA_LINE_FORCED},
        {"FORCED_CANCELLED", OXA_LINE_FORCED_CANCELLED},
        {"ENABLED", OXA_LINE_ENABLED},
        {"DISABLED", OXA_LINE_DISABLED},
        {"DUMP_TRACE", OXA_LINE_DUMP_TRACE},
        {"NODE_OPEN_FAILED", OXA_LINE_NODE_OPEN_FAILED},
        {"NODE_WRITE_FAILED", OXA_LINE_NODE_WRITE_FAILED},
};

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The NAME = "text" lines of a Python file, at the start of a line; a text with a quote or a
// backslash in it is kept as written, so it differs from the header's and fails.
std::map<std::string, std::string> assignments(const std::string& path) {
    std::map<std::string, std::string> found;
    const std::string text = fileText(path);
    const std::regex assignment(R"((?:^|\n)([A-Z][A-Z0-9_]*) = "([^"\n]*)\")");
    for (std::sregex_iterator it(text.begin(), text.end(), assignment), end; it != end; ++it) {
        found[(*it)[1]] = (*it)[2];
    }
    return found;
}

}  // namespace

TEST(DemoLogLinesTest, EveryFormatOfThePythonIsTheHeaders) {
    const std::map<std::string, std::string> python = assignments(OXA_DEMO_LOGLINES);
    ASSERT_FALSE(python.empty()) << OXA_DEMO_LOGLINES;
    ASSERT_EQ(1u, python.count("TAG")) << "the demo picks the service's lines by its tag";
    for (const auto& [name, text] : python) {
        const auto header = kHeader.find(name);
        ASSERT_NE(kHeader.end(), header) << name << " is no format of LogLines.h";
        EXPECT_EQ(header->second, text) << name << " differs from LogLines.h";
    }
}

// The table above is how this test knows the header's values; a format added to the header
// and not to the table could not be checked on the Python side.
TEST(DemoLogLinesTest, TheTableNamesEveryFormatOfTheHeader) {
    std::set<std::string> defined;
    const std::string header = fileText(OXA_LOG_LINES_HEADER);
    const std::regex define(R"(#define OXA_(?:LINE_([A-Z0-9_]+)|LOG_(TAG))\b)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        defined.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    std::set<std::string> listed;
    for (const auto& entry : kHeader) listed.insert(entry.first);
    EXPECT_EQ(defined, listed);
}
