// The host's log daemon for processes built on the platform's own liblog.
//
// On a device, liblog hands every line to the log daemon and logcat prints it. On a Linux
// host the packaged liblog writes to stderr itself, in a format of its own ("TAG P MM-DD
// HH:MM:SS PID TID text"), drops everything below INFO, names a null tag after the program,
// and blocks on a full stderr pipe. Loading this library replaces that with what a device
// shows: logcat's threadtime lines, every priority, an empty tag for a null one, never
// blocking (see LogOutput.h).

#include <android/log.h>

#include "LogOutput.h"

namespace {

void threadtimeLogger(const struct __android_logger_data* data, const char* message) {
    oxa_log::emit(data->priority, data->tag, message);
}

__attribute__((constructor)) void installLogger() {
    __android_log_set_logger(threadtimeLogger);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_default_tag("");
}

}  // namespace
