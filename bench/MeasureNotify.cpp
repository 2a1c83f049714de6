// notifyChange back to back on each kind of log sink, beside the bare send of the same bytes
// and the floor that adds only the one log write the reporter must make.

#include <string>
#include <vector>

#include "Bench.h"

namespace oxa_bench {

namespace {

// The pool of a back-to-back distribution on `sink`; a regular file's keeps the plain name.
std::string sinkPool(const char* name, SinkKind sink) {
    return sink == SinkKind::File ? name : std::string(name) + "." + sinkName(sink);
}

}  // namespace

double Bench::notifyBackToBack(SinkKind kind) {
    HostRun run(mShared, 0);
    Sink sink(kind, run.log("reporter"));
    Child reporter(sink.fd(), [this] { return burstReporterMain(mShared, mSizes.burst); });
    expect(reporter.wait(600000) == 0, "the back-to-back reporter");
    // Refusals on /dev/null leave no trace, so any would count as lost: each burst is left to
    // drain before the next, so none is expected.
    const std::string logged = sink.finish();
    uint64_t refused;
    int64_t lost;
    run.account(logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{logged},
                &refused, &lost);
    countLoss(sinkPool("notify_back_to_back", kind), refused, lost);
    return mean(pool(sinkPool("notify_call", kind), takeSamples(mShared, 1e-3)));
}

// The floor of notifyChange: the bare send of the same bytes, and the one write the log must
// make of the reporter's line without waiting, to the same kind of sink. In kEachLine, the fair
// floor, each line is formatted and stamped with the time of its call as the log does it, and
// on a pipe SIGPIPE is held back around the write; the floor has no parcel, no lookup of the
// service and no lock. In kFormattedOnce, the old floor, one line made before the run (a value
// of three digits, the length of most of the timed calls' lines) is written as it is.
double Bench::notifyFloor(SinkKind kind, LineForm form) {
    oxa_test::PrivateDirs env("oxa-bench");
    RawReceiver receiver(mShared, 1);
    const int fd = receiver.senderEnd(0);
    Sink sink(kind, env.deviceRoot() + "/../floor-sender.log");
    Child sender(sink.fd(), [&] {
        return rawLoggedBurstSenderMain(mShared, fd, mSizes.burst, mMessageSize, form);
    });
    expect(sender.wait(600000) == 0, "the logging bare sender");
    sink.finish();
    const char* name = form == LineForm::kEachLine ? "notify_floor" : "notify_floor_once";
    return mean(pool(sinkPool(name, kind), takeSamples(mShared, 1e-3)));
}

double Bench::rawSendBackToBack() {
    RawReceiver receiver(mShared, 1);
    const int fd = receiver.senderEnd(0);
    Child sender("/dev/null",
                 [&] { return rawBurstSenderMain(mShared, fd, mSizes.burst, mMessageSize); });
    expect(sender.wait(600000) == 0, "the bare sender");
    return mean(pool("raw_send", takeSamples(mShared, 1e-3)));
}

}  // namespace oxa_bench
