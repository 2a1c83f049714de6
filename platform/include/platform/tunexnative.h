// The performance service's native client library (libtunexnative).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The package name of the foreground application as NUL-terminated UTF-8; never NULL.
// The text belongs to the library and stays valid until the calling thread calls again.
const char* TunexNative_getPackName(void);

#ifdef __cplusplus
}
#endif
