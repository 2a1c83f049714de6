#include <binder/ProcessState.h>

#include "ThreadPool.h"

namespace android {

sp<ProcessState> ProcessState::self() {
    // One per process and never destroyed, as pool threads outlive static destructors.
    static ProcessState* const sSelf = [] {
        ProcessState* state = new ProcessState();
        state->incStrong(&sSelf);
        return state;
    }();
    return sSelf;
}

ProcessState::ProcessState() {}
ProcessState::~ProcessState() {}

void ProcessState::startThreadPool() { ThreadPool::instance().start(); }

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    ThreadPool::instance().setMaxThreads(maxThreads);
    return NO_ERROR;
}

void ProcessState::spawnPooledThread(bool isMain) { ThreadPool::instance().spawn(isMain); }

}  // namespace android
