// What the driver's threads of one stress run share.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "Checks.h"
#include "HostLink.h"
#include "StressChild.h"
#include "TestEnv.h"

namespace oxa_stress {

struct Timing {
    // How long a stall fault holds; a call made while it holds must be answered before then.
    std::chrono::milliseconds hold;
    // Time for a fault to take hold before it is looked at.
    std::chrono::milliseconds settle;
    // How long any wait for the service to do something may take before it counts as failed.
    std::chrono::milliseconds patience;
    // How long the long-name fault sends names.
    std::chrono::milliseconds names;
    // How long a line the service must log may take to come through the host's stderr.
    std::chrono::milliseconds logWait;
};

struct RunContext {
    RunContext(const oxa_test::TestEnv& e, HostLink& l, HostLog& g, Checks& c, Timing t)
        : env(e), link(l), log(g), checks(c), timing(t) {}

    const oxa_test::TestEnv& env;
    HostLink& link;
    HostLog& log;
    Checks& checks;
    const Timing timing;
    // Odd while the driver's event node is swapped for a FIFO nobody reads: a command the
    // service writes then never reaches the driver, so the node's log says nothing of it.
    std::atomic<uint64_t> nodeFaultEpoch{0};
    // Held by whoever forces the verdict and then looks at what the service made of it.
    std::mutex verdictLock;
    // Set while a fault owns the foreground package file.
    std::atomic<bool> foregroundHeld{false};
    // Set at the end of a round's load.
    std::atomic<bool> stop{false};
    pid_t hostPid = -1;
    // The host's stderr when it is a terminal: the driver's descriptor of the terminal, by
    // which it stops output as Ctrl-S does; -1 when it is a pipe.
    int hostTerminal = -1;
};

// Sleeps `d`, or less if the round is stopping.
void pause(const RunContext& ctx, std::chrono::milliseconds d);

// The descriptors open in process `pid`, or -1.
long openDescriptors(pid_t pid);

// Checks how a child of the run ended, given its exit code and what it wrote on stderr: with
// 0 and no sanitizer report, and never by SIGPIPE.
void checkExit(Checks& checks, StressChild& child, int code, const std::string& err);

}  // namespace oxa_stress
