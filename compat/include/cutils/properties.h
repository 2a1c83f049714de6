// System properties. Here they are read from $OXA_DEVICE_ROOT/default.prop.
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `key` (or `default_value` when it is missing or empty) into `value`,
// which holds PROPERTY_VALUE_MAX bytes; returns the length of what was copied.
int property_get(const char* key, char* value, const char* default_value);

#ifdef __cplusplus
}
#endif
