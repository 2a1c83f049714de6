// A forked child of the stress driver that works in rounds: the driver says go, the child
// runs its body until the driver says stop, then hands back a text with what it did.
//
// Children are forked while the driver has only its main thread; they start with the entry
// point's process-wide connection unmade, as a fresh reporting process does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Process.h"

namespace oxa_stress {

// True once the driver has asked the running round to stop (a look, never a wait).
bool stopRequested(int commandFd);

class StressChild {
public:
    // Runs one round until stopRequested(commandFd); returns what the child reports.
    using Body = std::function<std::string(int commandFd)>;

    explicit StressChild(const Body& body);
    ~StressChild();
    StressChild(const StressChild&) = delete;
    StressChild& operator=(const StressChild&) = delete;

    pid_t pid() const { return mProcess.pid(); }
    oxa_test::Process& process() { return mProcess; }

    void go();
    // Ends the child; its exit code (-1 after a signal) and what it wrote on stderr.
    int finish(std::string* err);
    // Asks the round to stop and waits for the report; false if none came within `timeout`.
    bool stop(std::string* report, std::chrono::milliseconds timeout);

private:
    static int serve(int commandFd, int reportFd, const Body& body);

    int mCommandFd = -1;
    int mReportFd = -1;
    oxa_test::Process mProcess;
};

}  // namespace oxa_stress
