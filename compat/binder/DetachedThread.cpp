// Runs a function on a new detached thread: startDetachedThread packs name and body into a
// heap-allocated Start, which threadEntry unpacks and frees on that thread.
#define LOG_TAG "binder"

#include "DetachedThread.h"

#include <pthread.h>
#include <string.h>

#include <memory>
#include <new>

#include <log/log.h>

namespace android {

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* threadEntry(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // pthread_setname_np refuses a longer name outright instead of cutting it, hence the substr.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    // Moved out so that Start is freed before the body runs, which may take as long as the process
    // lives.
    std::function<void()> body = std::move(start->body);
    start.reset();
    body();
    return nullptr;
}

}  // namespace

status_t startDetachedThread(const std::string& name, std::function<void()> body) {
    std::unique_ptr<Start> start(new (std::nothrow) Start{name, std::move(body)});
    if (start == nullptr) {
        ALOGE("Cannot start thread %s: out of memory", name.c_str());
        return NO_MEMORY;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Only lent here: if no thread starts, the unique_ptr still frees Start on return.
    const int err = pthread_create(&thread, &attr, &threadEntry, start.get());
    pthread_attr_destroy(&attr);
    if (err != 0) {
        ALOGE("Cannot start thread %s: %s", name.c_str(), strerror(err));
        return -err;
    }
    (void)start.release();  // the thread owns it now
    return NO_ERROR;
}

}  // namespace android
