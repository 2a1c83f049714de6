// ProcessState: this process's side of binder: the thread pool that runs incoming
// transactions. startThreadPool() starts the first pool thread; more are started while
// transactions wait and no pool thread is free, up to the maximum (15 unless changed).
// Threads that call IPCThreadState::joinThreadPool() serve as well and are not counted.
#pragma once

#include <stddef.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static constexpr size_t kDefaultMaxThreads = 15;

    static sp<ProcessState> self();

    void startThreadPool();
    // The most threads the pool starts by itself.
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);
    // Starts one pool thread now, named "binder:PID_N".
    void spawnPooledThread(bool isMain);

private:
    ProcessState();
    ~ProcessState() override;
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;
};

}  // namespace android
