// The service's log: its tag and the formats of its lines. Replay follows a session by them
// (tools/oxa-replay/ServiceLine.cpp), oxa-tune writes the lines it adds to a session with them,
// and the demo's Python reads the log with copies of them (tools/demo/loglines.py, held equal
// by the test demo_loglines_test). The service logs with these, and the readers match each
// line against the same format, so a line reworded here is reworded for all of them. The texts
// are the service's own and must stay as they are; the tests pin them as literals.
#pragma once

// The tag of every line the service logs. A file of the service defines its LOG_TAG as this,
// after including this header and before the log's.
#define OXA_LOG_TAG "OxaService"

// The traces of the interface's stub and proxy, which the platform logs with no tag.
#define OXA_LINE_STUB_FOREGROUND "OxaServ: app_name=%s, len=%d"
#define OXA_LINE_PROXY_EVENT "OXA Bp: sendAppInfo(%d, %d, %d)"

// Event intake.
#define OXA_LINE_EVENT "Bn: sendAppInfo(%s, %s, %d)"  // by name in debug mode
#define OXA_LINE_EVENT_NUMBERED "Bn: sendAppInfo(%d, %d, %d)"
#define OXA_LINE_CALLER "caller: %s(%d)"
#define OXA_LINE_SKIP "Skip: %s"
#define OXA_LINE_INVALID_PID "Invalid pid 0"
#define OXA_LINE_CALLER_OPEN_FAILED "cannot open %s, err=%s"
#define OXA_LINE_CALLER_READ_FAILED "Error on reading file: %s! err=%s"

// The foreground and the launch memory.
#define OXA_LINE_FOREGROUND_CHANGED "FG app changed: from %s to %s"
#define OXA_LINE_AUDIO_IRREGULAR "irregular AudioTrack usage"
#define OXA_LINE_APP_RESUMED "launched app resumed"

// Per-package overrides: one line per override the service holds, when it reads them at start
// and on every change, so replay applies them where the service did.
#define OXA_LINE_OVERRIDE_SET "override: %s is %s"  // "game" or "non-game"
#define OXA_LINE_OVERRIDE_CLEARED "override of %s cleared"
#define OXA_LINE_OVERRIDES_DAMAGED \
    "package overrides: %s cannot be read (%s); moved aside to %s, starting with none"
#define OXA_LINE_OVERRIDES_DAMAGED_KEPT \
    "package overrides: %s cannot be read (%s) nor moved aside to %s (%s); starting with none"

// Sampling.
#define OXA_LINE_SAMPLER_STARTING "OXA thread starting..."
#define OXA_LINE_GPU_SAMPLE "GPU utilization=%d, threshold=%d, state=%s"
#define OXA_LINE_GPU_QUERY_FAILED "Error on query KEL info, err=%d"
#define OXA_LINE_SAMPLER_EXIT "sampling thread asked to exit, aborting the process"

// Settings and the service's life.
#define OXA_LINE_SERVICE_START "platform: %s, version=%.2f"
#define OXA_LINE_SAMPLER_TID "tid=%d"
#define OXA_LINE_CLASSIFIER_CHANGED "classifier changed, from %d to %d"
#define OXA_LINE_THRESHOLD_CHANGED "GPU utilization threshold changed from %d to %d"
#define OXA_LINE_INTERVAL_CHANGED "sampling interval changed from %d to %d"
#define OXA_LINE_TUNEX_SWITCH "Tunex notifying %s, val=%d"  // "enabled" or "disabled"
#define OXA_LINE_KEL_SWITCH "KEL notifying %s, val=%d"
#define OXA_LINE_FORCED "Set fake result = %s"  // "GAME" or "NON-GAME"
#define OXA_LINE_FORCED_CANCELLED "Cancel fake result"
#define OXA_LINE_ENABLED "Service enabled"
#define OXA_LINE_DISABLED "Service disabled"
#define OXA_LINE_DUMP_TRACE "dumpsys: numArgs=%d, arg=%s, sizeof=%d"

// The driver node.
#define OXA_LINE_NODE_OPEN_FAILED "fail on opening file: %s, err=%s"
#define OXA_LINE_NODE_WRITE_FAILED "fail on writing %s: err=%s"
