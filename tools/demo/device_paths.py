"""The simulated device's paths, each relative to its root ($OXA_DEVICE_ROOT): what the demo
gives the device and what it reads back.

The C++ header is sim/include/sim/DevicePaths.h; the test demo_device_paths_test checks this
file against it."""

# The folder of the files that only the simulated device has.
SIM_FOLDER = "sim"
# The utilization that the driver reports, a decimal number.
GPU_UTILIZATION = "sim/gpu_utilization"
# The package in the foreground: the file's first line.
FOREGROUND_PACKAGE = "sim/foreground_package"
# One timestamped line per command that the driver's event node received.
KEL_EVENTS_LOG = "sim/kel_events.log"
# The same commands stamped in logcat's time form.
KEL_COMMANDS_LOG = "sim/kel_commands.log"
# One timestamped line per frame-pacing resume or pause.
QMO_CALLS_LOG = "sim/qmo_calls.log"
# The number of frame-pacing optimize calls.
QMO_OPTIMIZE_COUNT = "sim/qmo_optimize_count"
# The driver's event node, and the folder it is made in.
EVENT_NODE = "d/kel/hal/event_notify"
EVENT_NODE_FOLDER = "d/kel/hal"
# The kernel's trace-marker file, which the capture makes.
TRACE_MARKER = "sys/kernel/tracing/trace_marker"
# The system properties, key=value lines.
PROPERTY_FILE = "default.prop"
