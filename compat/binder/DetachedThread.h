// Starting the runtime's own threads: detached, named, running a function.
#pragma once

#include <functional>
#include <string>

#include <utils/Errors.h>

namespace android {

// Starts a detached thread named `name` (cut to the kernel's 15 characters) that runs `body`.
// NO_ERROR, or the error (logged) when no thread could be started; `body` then never runs.
status_t startDetachedThread(const std::string& name, std::function<void()> body);

}  // namespace android
