#include <gtest/gtest.h>

#include <stdio.h>

#include <climits>

#include "NotifyText.h"

namespace android {
namespace {

// The line is parsed by tools and tests as the reporters have always written it with "%d":
// the hand-made digits must give the same bytes at every sign and width, the extremes too.
TEST(NotifyText, SameBytesAsDecimalFormatting) {
    struct Row {
        int32_t source, state, value;
    };
    const Row rows[] = {
            {0, 0, 0},
            {1, 3, 12},
            {9, 10, 99},
            {100, 1000, 12345},
            {-1, -10, -999},
            {INT32_MAX, INT32_MIN, 0},
            {INT32_MIN, INT32_MIN, INT32_MIN},
            {INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Row& row : rows) {
        char expected[kNotifyTextSize];
        const int expectedLength =
                snprintf(expected, sizeof(expected), "SKP: notifyChange(%d, %d, %d)", row.source,
                         row.state, row.value);
        char got[kNotifyTextSize];
        const size_t length = formatNotifyText(got, row.source, row.state, row.value);
        EXPECT_STREQ(expected, got) << expected;
        EXPECT_EQ(size_t(expectedLength), length) << expected;
    }
}

}  // namespace
}  // namespace android
