// The text of the reporter's log line for one event, made without printf: the reporter writes
// it on every call, and its formatting was the largest part of the call's own work.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace android {

// Room for the longest text, "SKP: notifyChange(-2147483648, -2147483648, -2147483648)", and
// its NUL.
constexpr size_t kNotifyTextSize = 64;

// Writes "SKP: notifyChange(SOURCE, STATE, VALUE)" with each number in decimal, as "%d" gives
// it, and a NUL into `out`; returns the text's length.
size_t formatNotifyText(char (&out)[kNotifyTextSize], int32_t source, int32_t state, int32_t value);

}  // namespace android
