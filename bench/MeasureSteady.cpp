// The host's CPU per event under a steady rate of unchanged events, beside a bare receiver's
// and the floor that also writes the host's log line of each event.

#include <string>

#include <sim/DevicePaths.h>

#include "Bench.h"

namespace oxa_bench {

double Bench::steadyCpu() {
    HostRun run(mShared, 0);
    const std::string log = run.log("reporter");
    Child reporter(log, [this] { return pacedReporterMain(mShared, mSizes.steady); });
    waitForFlag(mShared->peersReady, 1, "the paced reporter's first call");
    uint64_t cpu0, switches0, cpu1, switches1;
    run.usage(&cpu0, &switches0);
    const uint64_t h0 = mShared->handled.load();
    mShared->go = 1;
    expect(reporter.wait(600000) == 0, "the paced reporter");
    uint64_t refused;
    int64_t lost;
    run.account({log}, &refused, &lost);
    run.usage(&cpu1, &switches1);
    const double events = double(mShared->handled.load() - h0);
    pool("rep.host_switches_per_event", {double(switches1 - switches0) / events});
    countLoss("steady", refused, lost);
    return double(cpu1 - cpu0) / 1e3 / events;
}

// With `work` other than kNothing, a floor of the host's CPU per event: kHostWork, the fair one,
// has the bare receiver write the host's line of each event, formatted and stamped as the log
// does, to a regular file as the host's stderr is, and make the simulated device's foreground
// query; kLineOnce, the old one, writes a line formatted once and makes no query.
double Bench::rawSteadyCpu(PerEvent work) {
    oxa_test::PrivateDirs env("oxa-bench");
    env.writeFile(oxa_sim::kForegroundPackage, "com.bench.game\n");
    ReceiverOptions options;
    const bool logsEvents = work != PerEvent::kNothing;
    options.logPath = logsEvents ? env.deviceRoot() + "/../receiver.log" : "/dev/null";
    options.perEvent = work;
    RawReceiver receiver(mShared, 1, options);
    const int fd = receiver.senderEnd(0);
    Child sender("/dev/null",
                 [&] { return rawPacedSenderMain(mShared, fd, mSizes.steady, mMessageSize); });
    waitForFlag(mShared->peersReady, 1, "the raw sender");
    uint64_t cpu0, switches0, cpu1, switches1;
    receiver.usage(&cpu0, &switches0);
    mShared->go = 1;
    expect(sender.wait(600000) == 0, "the paced bare sender");
    waitForDrain(mShared, mSizes.steady.count, 2000);
    receiver.usage(&cpu1, &switches1);
    const double events = double(mShared->handled.load());
    pool(work == PerEvent::kHostWork   ? "rep.floor_switches_per_event"
         : work == PerEvent::kLineOnce ? "rep.floor_once_switches_per_event"
                                       : "rep.raw_switches_per_event",
         {double(switches1 - switches0) / events});
    return double(cpu1 - cpu0) / 1e3 / events;
}

}  // namespace oxa_bench
