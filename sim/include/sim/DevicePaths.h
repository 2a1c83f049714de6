// The paths of the simulated device, each relative to its root $OXA_DEVICE_ROOT: what the
// simulated vendor libraries read and record, and where tests, tools, bench and fuzzers give
// the device its inputs and read what it did. The demo's Python has them in
// tools/demo/device_paths.py, which demo_device_paths_test checks against this header.
//
// Two kinds. The files that only the simulated device has (its inputs and its records in
// sim/) live here. The device's own paths live where the code that uses them on a device
// names them (the driver's node in platform/kel.h, the trace marker and the property file in
// oxa_host/Paths.h, beside the stand-in's trace and properties); they are given here below the
// root, taken from there.
#pragma once

#include <oxa_host/Paths.h>
#include <platform/kel.h>

namespace oxa_sim {

// The name of `path` in `folder` when `path` is `folder`, a slash and a name with no slash;
// else "". The paths below that restate a folder or a name of another are held to it at
// compile time.
constexpr const char* nameIn(const char* path, const char* folder) {
    while (*folder != '\0') {
        if (*path++ != *folder++) return "";
    }
    if (*path++ != '/' || *path == '\0') return "";
    for (const char* rest = path; *rest != '\0'; ++rest) {
        if (*rest == '/') return "";
    }
    return path;
}

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// The folder of the files that only the simulated device has; the driver makes it when it
// starts.
constexpr char kSimFolder[] = "sim";

// The utilization that kel_query_info reports: a decimal number, a line end allowed after it;
// missing, empty or not a number makes the query fail.
constexpr char kGpuUtilization[] = "sim/gpu_utilization";

// The package that TunexNative_getPackName reports: the file's first line without its line
// end; missing gives the empty name.
constexpr char kForegroundPackage[] = "sim/foreground_package";
// Its name in sim/, which the performance service's library watches the folder for.
constexpr char kForegroundPackageName[] = "foreground_package";
static_assert(sameText(nameIn(kForegroundPackage, kSimFolder), kForegroundPackageName));

// One line per command that the driver's event node received, in order, stamped with the
// epoch time of its arrival in microseconds.
constexpr char kKelEventsLog[] = "sim/kel_events.log";

// The same commands stamped in logcat's time form, as a replay writes its commands, so that
// the two can be compared line by line.
constexpr char kKelCommandsLog[] = "sim/kel_commands.log";

// One timestamped line per frame-pacing resume or pause, in order.
constexpr char kQmoCallsLog[] = "sim/qmo_calls.log";

// The number of qmoServiceOptimize calls made so far by the process that made the last one.
constexpr char kQmoOptimizeCount[] = "sim/qmo_optimize_count";

// The driver's event node (KEL_EVENT_NOTIFY_NODE), below the root.
constexpr const char* kEventNode = &KEL_EVENT_NOTIFY_NODE[1];
// The folder the driver makes its node in when it starts.
constexpr char kEventNodeFolder[] = "d/kel/hal";
static_assert(nameIn(kEventNode, kEventNodeFolder)[0] != '\0');

// The kernel's trace-marker file (oxa_host::kTraceMarkerPath), below the root.
constexpr const char* kTraceMarker = &oxa_host::kTraceMarkerPath[1];

// The system properties that property_get reads (oxa_host::kPropertyFile).
constexpr const char* kPropertyFile = oxa_host::kPropertyFile;

}  // namespace oxa_sim
