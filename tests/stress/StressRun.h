// The stress run: the stress host serving the real service; reporter processes calling the
// entry point at full speed; a settings thread changing every setting and toggling the
// service; foreground and GPU load changes; a dumping process; and the fault injector, all at
// once, in rounds. After each round every event is accounted for from the host's record, and
// the host's memory and descriptors are measured.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

namespace oxa_stress {

struct Options {
    // Load per round, and how long the whole run may take (soak: rounds until it is over).
    std::chrono::milliseconds roundLoad{std::chrono::milliseconds(3000)};
    std::chrono::milliseconds soak{0};
    int entryReporters = 2;
    int markerThreads = 1;  // extra threads of the first entry reporter
    int directReporters = 1;
    // Under an emulator the run's timings mean nothing: the stall faults, which are judged by
    // time, are left out, and waits are long.
    bool emulated = false;
    // The greedy peers to run after the fault table, a set of GreedyPeer (GreedyPeers.h).
    unsigned greedyPeers = 0;
    // The host's stderr a terminal (a pseudo-terminal the driver reads) rather than a pipe.
    bool hostTerminal = false;
};

// Runs the stress and prints its figures on stdout; the exit status: 0 when every check held.
int runStress(const Options& options);

}  // namespace oxa_stress
