// The simulated performance service's native client library, libtunexnative.so.

#pragma GCC visibility push(default)
#include <platform/tunexnative.h>
#pragma GCC visibility pop

#include <string>

#include "common/DeviceFiles.h"
#include "tunexnative/ForegroundPackage.h"

extern "C" const char* TunexNative_getPackName(void) {
    // One buffer per thread: callers on several threads never share the text, and each
    // caller's text stays valid until the same thread calls again.
    static thread_local std::string sPackName;
    try {
        oxa_sim::currentForegroundPackage(&sPackName);
    } catch (const std::exception&) {
        sPackName.clear();
    }
    return sPackName.c_str();
}
