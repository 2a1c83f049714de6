/*
 * Checks matchFormat() with a table of printf-style formats and log lines, comparing the verdict
 * and the text recovered for each conversion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineFormat.h"

using oxa_replay::matchFormat;

TEST(LineFormat, ReadsTheFieldsThatTheFormatPrinted) {
    const struct {
        const char* format;
        const char* text;
        bool matches;
        // In the order of the conversions and still as text, so "%.2f" yields "1.20". "%%" yields
        // no field. In "a(b)(17)" the name must keep its own parentheses: "%s" may not stop at the
        // first "(".
        std::vector<std::string> fields;
    } rows[] = {
            {"caller: %s(%d)", "caller: a(b)(17)", true, {"a(b)", "17"}},
            {"caller: %s(%d)", "caller: (17)", true, {"", "17"}},
            {"GPU utilization=%d, threshold=%d, state=%s",
             "GPU utilization=85, threshold=17, state=HIGH",
             true,
             {"85", "17", "HIGH"}},
            {"platform: %s, version=%.2f",
             "platform: sim8450, version=1.20",
             true,
             {"sim8450", "1.20"}},
            {"Service enabled", "Service enabled", true, {}},
            {"Service enabled", "Service enabled!", false, {}},
            {"Service enabled", "Service", false, {}},
            {"100%% of %zu", "100% of 7", true, {"7"}},
            {"FG app changed: from %s to %s", "FG app changed: from a to b", true, {"a", "b"}},
            // Without the part between, the line is another's.
            {"FG app changed: from %s to %s", "FG app changed: from a", false, {}},
            {"Error on query KEL info, err=%d", "Error on query KEL info err=3", false, {}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> fields;
        EXPECT_EQ(row.matches, matchFormat(row.format, row.text, &fields)) << row.text;
        // On a mismatch only the verdict counts; what is left in `fields` is not checked.
        if (row.matches) {
            EXPECT_EQ(row.fields, fields) << row.text;
        }
    }
}
