#include "AfterFork.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <utils/Mutex.h>

#include "BinderServer.h"
#include "ThreadPool.h"

namespace android {
namespace afterfork {

namespace {

// Never destroyed, and held across fork() so the child finds the list whole.
Mutex& fdLock() {
    static Mutex* const sLock = new Mutex();
    return *sLock;
}

std::vector<int>& fds() REQUIRES(fdLock()) {
    static std::vector<int>* const sFds = new std::vector<int>();
    return *sFds;
}

// pthread_atfork takes plain functions; the analysis cannot pair the lock in prepare()
// with the unlocks in the other two.
void prepare() NO_THREAD_SAFETY_ANALYSIS { fdLock().lock(); }

void parent() NO_THREAD_SAFETY_ANALYSIS { fdLock().unlock(); }

void child() NO_THREAD_SAFETY_ANALYSIS {
    for (int fd : fds()) close(fd);
    fds().clear();
    fdLock().unlock();
    BinderServer::resetInChild();
    ThreadPool::resetInChild();
    resetServiceManagerInChild();
}

}  // namespace

void install() {
    static const int sInstalled = pthread_atfork(&prepare, &parent, &child);
    (void)sInstalled;
}

void trackFd(int fd) {
    Mutex::Autolock lock(fdLock());
    fds().push_back(fd);
}

void untrackFd(int fd) {
    Mutex::Autolock lock(fdLock());
    std::vector<int>& list = fds();
    list.erase(std::remove(list.begin(), list.end(), fd), list.end());
}

}  // namespace afterfork
}  // namespace android
