"""What `service call OrvexaService` takes: the interface's transaction codes, in the order of
its operations from the first call code on, the debug level of the service itself, and the
platform's shell-command code that `cmd` sends.

The C++ list is IOrvexaService::kCallCodes; the test demo_codes_test checks this file against
it and against the service's debug codes."""

ENABLE_SERVICE = 1
SEND_APP_INFO = 2
CHANGE_CLASSIFIER = 3
SET_GPU_UTILIZATION_THRESHOLD = 4
SET_SAMPLING_INTERVAL = 5
ENABLE_NOTIFYING = 6
NOTIFY_FOREGROUND_CHANGED = 7
FAKE_CLASSIFICATION_RESULT = 8
USE_QMO = 9
CHOOSE_WEXL_VERSION = 10

# Handled by the service ahead of the interface's stub.
SET_DEBUG_LEVEL = 271828
# The level that turns on the verbose traces and the scene statistics in the dump.
DEBUG_LEVEL_VERBOSE = 418350

# The platform's shell command ('_CMD'), which `cmd` sends: OrvexaService answers status, help
# and the named setters.
SHELL_COMMAND = 1598246212
