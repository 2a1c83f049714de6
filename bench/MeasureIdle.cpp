// The idle host's CPU and wake-ups, and its memory before and after the launch memory fills.

#include "Bench.h"

namespace oxa_bench {

void Bench::idleAndMemory() {
    HostRun run(mShared, 0);
    sleepMs(1000);  // past the first sampling cycles
    const pid_t host = run.host().pid();
    const double start = double(rssKib(host));
    note("rss_kib.start", start);
    uint64_t cpu0, switches0, cpu1, switches1;
    run.usage(&cpu0, &switches0);
    const uint64_t t0 = monotonicNs();
    sleepMs(mSizes.idleMs);
    run.usage(&cpu1, &switches1);
    const double wallNs = double(monotonicNs() - t0);
    note("idle_cpu_percent", 100.0 * double(cpu1 - cpu0) / wallNs);
    note("idle_switches_per_s", double(switches1 - switches0) / (wallNs / 1e9));
    note("idle_window_s", wallNs / 1e9);
    expect(run.fillLaunchMemory(), "filling the launch memory");
    note("launch_memory_entries", double(mShared->launchMemoryEntries.load()));
    const double full = double(rssKib(host));
    note("rss_kib.full_launch_memory", full);
    note("rss_kib.rise", full - start);
}

}  // namespace oxa_bench
