// What a forked child must not inherit from this process's binder runtime.
//
// A child gets only the forking thread, so a looper or pool thread that the parent had is gone
// there while the runtime's state still says it runs; and the child would hold the parent's
// listening and accepted sockets open, keeping the parent's services looking alive after it
// died. So the child closes every socket the runtime owns and starts with a fresh server,
// thread pool and service manager (the old objects are left untouched, as a lock in them may
// have been held by a thread that the child does not have).
#pragma once

#include <atomic>

namespace android {
namespace afterfork {

// The object in `slot`, made by `make` on first use. Threads that race to make it all get
// the one that landed first; the others' are handed to `drop`.
template <typename T, typename Make, typename Drop>
T* oncePerProcess(std::atomic<T*>& slot, Make make, Drop drop) {
    T* current = slot.load();
    if (current != nullptr) return current;
    T* fresh = make();
    if (slot.compare_exchange_strong(current, fresh)) return fresh;
    drop(fresh);
    return current;
}

// Registers the fork handlers once.
void install();
// The runtime's own descriptors, closed in a forked child.
void trackFd(int fd);
void untrackFd(int fd);

}  // namespace afterfork

// Gives a forked child its own service manager (defined beside defaultServiceManager()).
void resetServiceManagerInChild();

}  // namespace android
