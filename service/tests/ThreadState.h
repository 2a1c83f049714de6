// What a test needs to know of another thread of its process: that it has come to wait. A
// thread that sleeps where the code under test can only wait for a lock or a condition is
// waiting there, so a test can check what must not have happened yet without a fixed sleep.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "TestEnv.h"

namespace oxa_test {

// Whether thread `tid` of this process is asleep (state S in its stat line).
inline bool isSleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The state follows the name, which is in parentheses and may hold any character.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A call that a test runs on a thread of its own, to learn whether it comes to wait.
class BackgroundCall {
public:
    explicit BackgroundCall(std::function<void()> call)
        : mThread([this, call = std::move(call)] {
              mTid = gettid();
              call();
              mDone = true;
          }) {}
    ~BackgroundCall() { join(); }
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    bool done() const { return mDone; }
    // Waits until the call has returned or its thread sleeps; whether it has returned.
    bool returnsOrWaits() {
        waitFor([&] { return mDone || (mTid != 0 && isSleeping(mTid)); });
        return mDone;
    }
    void join() {
        if (mThread.joinable()) mThread.join();
    }

private:
    std::atomic<pid_t> mTid{0};
    std::atomic<bool> mDone{false};
    std::thread mThread;  // last: it starts once the flags above exist
};

}  // namespace oxa_test
