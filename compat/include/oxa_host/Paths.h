// Host-only: where the simulated device and the binder service directory live.
//   $OXA_DEVICE_ROOT, else $XDG_RUNTIME_DIR/oxa-device, else /tmp/oxa-device-$UID
//   $OXA_BINDER_DIR,  else $XDG_RUNTIME_DIR/oxa-binder, else /tmp/oxa-binder-$UID
// Read afresh on every call, so a test that sets the variable is seen at once.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace oxa_host {

inline std::string runtimeDir(const char* envName, const char* leaf) {
    const char* value = getenv(envName);
    if (value && *value) return value;
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return std::string(xdg) + "/" + leaf;
    return std::string("/tmp/") + leaf + "-" + std::to_string(getuid());
}

inline std::string deviceRoot() { return runtimeDir("OXA_DEVICE_ROOT", "oxa-device"); }

// The kernel's trace-marker file, a device path: on the host under the device root, made by
// whoever captures the markers.
constexpr char kTraceMarkerPath[] = "/sys/kernel/tracing/trace_marker";
// The system properties, `key=value` lines, that property_get reads on the host: a file of
// the simulated device alone, below its root (a device's properties come from its property
// service).
constexpr char kPropertyFile[] = "default.prop";
inline std::string binderDir() { return runtimeDir("OXA_BINDER_DIR", "oxa-binder"); }

}  // namespace oxa_host
