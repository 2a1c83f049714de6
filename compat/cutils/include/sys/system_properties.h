// The C library's system property interface, which the platform's <cutils/properties.h>
// includes. A device's C library has it; glibc does not, so the platform build of this
// workstation takes it from here. The values come from the simulated device's default.prop.
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of `name` (empty when unset) into `value`, which holds PROP_VALUE_MAX
// bytes; returns its length.
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif
