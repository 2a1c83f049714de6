// A new process's first event, exec'd afresh with the library loaded, beside a bare connect and
// send from a process exec'd afresh as well.

#include <string>
#include <vector>

#include "Bench.h"

namespace oxa_bench {

std::vector<double> Bench::newProcess(const std::string& logPath,
                                      const std::vector<std::string>& args) {
    mShared->sampleCount = 0;
    std::vector<std::string> all = {std::to_string(sharedFd())};
    all.insert(all.end(), args.begin(), args.end());
    Child child(logPath, [&] { return execBesideThisProgram("oxa-bench-first", all); });
    if (!expect(child.wait(60000) == 0, "a new process's first call")) return {};
    return takeSamples(mShared, 1e-3);
}

// The first event of new processes, each exec'd afresh: from just before its first
// notifyChange to its return, with the library already loaded (its load is noted apart).
double Bench::firstCalls() {
    HostRun run(mShared, 0);
    std::vector<double> calls, loads;
    for (int i = 0; i < mSizes.firstCalls; ++i) {
        const std::vector<double> samples =
                newProcess(run.log("first" + std::to_string(i)), {"event", OXA_SHARED_LIBRARY});
        if (samples.size() != 2) continue;
        loads.push_back(samples[0] / 1e3);
        calls.push_back(samples[1]);
    }
    waitForDrain(mShared, uint64_t(mSizes.firstCalls), 2000);
    expect(mShared->handled.load() == uint64_t(mSizes.firstCalls),
           "each new process's first event reaching the service");
    if (!loads.empty()) note("dlopen_ms", median(loads));
    pool("first_call", calls);
    return calls.size() == size_t(mSizes.firstCalls) ? median(calls) : 0;
}

// The floor of a new process's first event: a bare connect to a listening SOCK_SEQPACKET
// socket and one send of the event's bytes, in a process exec'd afresh as well. With
// `logsFirstLine`, the fair floor, the process first writes the reporter's line of the call to
// a regular file, as the call must, formatted and stamped in local time: in a fresh process
// that takes the time zone's first load.
double Bench::rawFirstCalls(bool logsFirstLine) {
    resetShared(mShared);
    oxa_test::PrivateDirs env("oxa-bench");
    const std::string path = env.deviceRoot() + "/../raw-listener";
    Child listener(env.deviceRoot() + "/../listener.log",
                   [&] { return rawListenerMain(mShared, path); });
    waitForFlag(mShared->hostReady, 1, "the bare listener");
    std::vector<double> calls;
    for (int i = 0; i < mSizes.firstCalls; ++i) {
        const std::vector<double> samples = newProcess(
                logsFirstLine ? env.deviceRoot() + "/../first" + std::to_string(i) + ".log"
                              : "/dev/null",
                {logsFirstLine ? "connect-logged" : "connect", path, std::to_string(mMessageSize)});
        if (samples.size() == 1) calls.push_back(samples[0]);
    }
    waitForDrain(mShared, uint64_t(mSizes.firstCalls), 2000);
    expect(mShared->handled.load() == uint64_t(mSizes.firstCalls),
           "each bare first send reaching the listener");
    pool(logsFirstLine ? "raw_first_call" : "bare_first_call", calls);
    return calls.size() == size_t(mSizes.firstCalls) ? median(calls) : 0;
}

}  // namespace oxa_bench
