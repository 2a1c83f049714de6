// What a test needs to know of another thread of its process: that it has come to wait. A
// thread that sleeps where the code under test can only wait for a lock or a condition is
// waiting there, so a test can check what must not have happened yet without a fixed sleep.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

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

// The kernel id of a thread that a test starts, published for the test's own thread.
class ThreadId {
public:
    void publish() { mTid = gettid(); }
    pid_t get() const { return mTid.load(); }
    // Whether the thread has published its id and sleeps now.
    bool sleeping() const { return mTid.load() != 0 && isSleeping(mTid.load()); }

private:
    std::atomic<pid_t> mTid{0};
};

}  // namespace oxa_test
