// oxa-bench: the service's transport beside bare-socket and D-Bus baselines, in one run.
//
// Every measurement runs real processes in a fresh service directory and device root: the
// bench host serves the real OrvexaService (counting what reaches sendAppInfo), reporters call
// the library's entry point, and each baseline does the same work with nothing on top. The
// driver (this process) only forks, waits and reads counters; it never touches binder itself.
//
// usage: oxa-bench [--quick] [--only NAME] --out FILE.json
// --only NAME runs one measurement with its baselines, for a profiler: notify.file (or notify),
// notify.devnull, notify.pipe, ping, ping-flood, steady, dbus, node, raw-node, first-call,
// idle, flood.1, flood.4, flood.16.
// The JSON holds the figures, the samples behind the distributions and the throughput series.

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "Bench.h"

namespace oxa_bench {

int Bench::run(const std::string& outPath, const std::string& only) {
    mMessageSize = notifyMessageSize();
    mResults.figure("message_bytes", double(mMessageSize));
    mResults.figure("quick", mQuick ? 1 : 0);
    runSteps(only);
    runFloods(only);
    summarise();
    const bool written = mResults.write(outPath);
    return written && mFailures == 0 ? 0 : 1;
}

void Bench::runSteps(const std::string& only) {
    struct Step {
        const char* name;
        const char* what;
        std::function<void()> measure;
        // A baseline of another step, run alone for a profiler only when named.
        bool onlyWhenNamed = false;
    };
    auto notifyOn = [this](SinkKind sink) {
        const std::string name = sinkName(sink);
        std::vector<Baseline> baselines;
        // The bare send alone, the old baseline, beside the file's floor.
        if (sink == SinkKind::File) {
            baselines.push_back({"notify_vs_raw_send", "rep.raw_send_mean_us",
                                 [this] { return rawSendBackToBack(); }});
        }
        baselines.push_back({"notify_vs_floor." + name, "rep.notify_floor_mean_us." + name,
                             [this, sink] { return notifyFloor(sink, LineForm::kEachLine); }});
        baselines.push_back({"notify_vs_floor_once." + name,
                             "rep.notify_floor_once_mean_us." + name,
                             [this, sink] { return notifyFloor(sink, LineForm::kFormattedOnce); }});
        inTurn(
                "rep.notify_call_mean_us." + name, [this, sink] { return notifyBackToBack(sink); },
                baselines);
    };
    const Step steps[] = {
            {"notify.file", "notifyChange back to back, log on a file, beside its floor",
             [=] { notifyOn(SinkKind::File); }},
            {"notify.devnull", "notifyChange back to back, log on /dev/null, beside its floor",
             [=] { notifyOn(SinkKind::DevNull); }},
            {"notify.pipe", "notifyChange back to back, log on a drained pipe, beside its floor",
             [=] { notifyOn(SinkKind::Pipe); }},
            {"ping", "PING, beside a bare ping-pong",
             [this] {
                 paired(
                         "ping_vs_raw_pingpong", "rep.ping_p50_us", [this] { return ping(); },
                         "rep.raw_pingpong_p50_us", [this] { return rawPingPong(); });
             }},
            {"ping-flood", "PING while 4 reporters flood, beside a bare one under a fair flood",
             [this] {
                 inTurn("ping_under_flood.rep_p99_us", [this] { return pingUnderFlood(); },
                        {{"ping_p99_under_flood_vs_raw", "raw_ping_under_flood.rep_p99_us",
                          [this] { return rawPingUnderFlood(true); }},
                         {"ping_p99_under_flood_vs_blocking_flood",
                          "raw_ping_under_blocking_flood.rep_p99_us",
                          [this] { return rawPingUnderFlood(false); }}});
             }},
            {"steady", "steady load: host CPU, beside a bare receiver's and its floor's",
             [this] {
                 inTurn("host_cpu_per_event_us", [this] { return steadyCpu(); },
                        {{"host_cpu_per_event_vs_raw", "raw_cpu_per_event_us",
                          [this] { return rawSteadyCpu(PerEvent::kNothing); }},
                         {"host_cpu_per_event_vs_floor", "floor_cpu_per_event_us",
                          [this] { return rawSteadyCpu(PerEvent::kHostWork); }},
                         {"host_cpu_per_event_vs_floor_once", "floor_once_cpu_per_event_us",
                          [this] { return rawSteadyCpu(PerEvent::kLineOnce); }}});
             }},
            {"dbus", "D-Bus back to back, beside notifyChange",
             [this] {
                 paired(
                         "dbus_vs_notify", "rep.dbus_call_mean_us",
                         [this] { return dbusBackToBack(); }, "rep.notify_for_dbus_mean_us",
                         [this] { return notifyBackToBack(); });
             }},
            {"node", "event to node, beside the bare chain", [this] { eventToNodeInTurn(); }},
            {"raw-node", "the fair chain alone", [this] { rawEventToNode(true); }, true},
            {"bare-node", "the old bare two-hop chain alone", [this] { rawEventToNode(false); },
             true},
            {"first-call", "a new process's first event, beside a bare connect and send",
             [this] {
                 inTurn("first_call.rep_p50_us", [this] { return firstCalls(); },
                        {{"first_call_vs_raw", "raw_first_call.rep_p50_us",
                          [this] { return rawFirstCalls(true); }},
                         {"first_call_vs_bare_connect", "bare_first_call.rep_p50_us",
                          [this] { return rawFirstCalls(false); }}});
             }},
            {"idle", "idle host and launch memory",
             [this] {
                 for (int i = 0; i < mSizes.repeats; ++i) idleAndMemory();
             }},
    };
    for (const Step& step : steps) {
        // "notify" was the name of the file's pair before the sinks had floors of their own.
        const bool named =
                only == step.name || (only == "notify" && strcmp(step.name, "notify.file") == 0);
        if (only.empty() ? step.onlyWhenNamed : !named) continue;
        (void)fprintf(stderr, "oxa-bench: %s (%s)\n", step.what, step.name);
        step.measure();
    }
}

void Bench::runFloods(const std::string& only) {
    for (size_t n : {1, 4, 16}) {
        const std::string name = "flood." + std::to_string(n);
        if (!only.empty() && only != name) continue;
        (void)fprintf(
                stderr,
                "oxa-bench: %zu flooding reporter(s), beside as many bare and refused senders "
                "(%s)\n",
                n, name.c_str());
        const std::string suffix = "." + std::to_string(n);
        inTurn("handled_per_s" + suffix, [this, n] { return flood(n); },
               {{"handled_vs_raw_stream" + suffix, "raw_received_per_s" + suffix,
                 [this, n] { return rawFlood(n); }},
                {"handled_vs_fair_floor" + suffix, "fair_floor_per_s" + suffix,
                 [this, n] { return fairFlood(n, true); }},
                {"handled_vs_quiet_floor" + suffix, "quiet_floor_per_s" + suffix,
                 [this, n] { return fairFlood(n, false); }}});
    }
}

}  // namespace oxa_bench

int main(int argc, char** argv) {
    bool quick = false;
    std::string out;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            (void)fprintf(stderr, "usage: oxa-bench [--quick] [--only NAME] --out FILE.json\n");
            return 2;
        }
    }
    if (out.empty()) {
        (void)fprintf(stderr, "usage: oxa-bench [--quick] [--only NAME] --out FILE.json\n");
        return 2;
    }
    return oxa_bench::Bench(quick).run(out, only);
}
