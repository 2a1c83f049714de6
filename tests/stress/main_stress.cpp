// oxa-stress: the stress run with its invariants. A short run by default (the test command's
// form); --soak SECONDS repeats rounds until that time has passed.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "GreedyPeers.h"
#include "StressRun.h"

namespace {

void usage(FILE* out) {
    (void)fprintf(
            out,
            "usage: oxa-stress [--soak SECONDS] [--round-ms MS] [--reporters N] [--emulated]\n"
            "                  [--greedy PEER,...] [--host-stderr pipe|terminal]\n"
            "Runs the stress load against a private host and prints its figures; exits 1 when\n"
            "an invariant check failed. --greedy adds greedy peers after the faults of each\n"
            "round (%s; none by default); --host-stderr terminal makes the host's stderr a\n"
            "pseudo-terminal, with the faults of a terminal nobody reads and one stopped.\n",
            oxa_stress::greedyPeerNames().c_str());
}

// Accepts a whole non-negative decimal number. "12x" fails because end stops at the x, and ""
// fails because end never leaves text. *out is written even on failure, so callers use it only
// after true.
bool number(const char* text, long* out) {
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    return end != text && *end == '\0' && *out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    oxa_stress::Options options;
    for (int i = 1; i < argc; ++i) {
        long n = 0;
        // Checked before each look at argv[i + 1]. An option with a missing or malformed value
        // matches no branch and ends in the usage text with status 2.
        const bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--emulated") == 0) {
            options.emulated = true;
        } else if (strcmp(argv[i], "--soak") == 0 && hasValue && number(argv[i + 1], &n)) {
            // "--soak 60" gives 60000 ms in all, in rounds of 20000 ms. Since this also sets the
            // round's load, --round-ms takes effect only when it comes after --soak.
            options.soak = std::chrono::milliseconds(n * 1000);
            options.roundLoad = std::chrono::milliseconds(20000);
            ++i;
        } else if (strcmp(argv[i], "--round-ms") == 0 && hasValue && number(argv[i + 1], &n)) {
            options.roundLoad = std::chrono::milliseconds(n);
            ++i;
        } else if (strcmp(argv[i], "--reporters") == 0 && hasValue && number(argv[i + 1], &n) &&
                   n > 0) {
            // Zero passes number(), so this branch asks for n > 0 itself; "--reporters 0" is a
            // usage error.
            options.entryReporters = int(n);
            ++i;
        } else if (strcmp(argv[i], "--greedy") == 0 && hasValue &&
                   oxa_stress::parseGreedyPeers(argv[i + 1], &options.greedyPeers)) {
            ++i;
        } else if (strcmp(argv[i], "--host-stderr") == 0 && hasValue &&
                   (strcmp(argv[i + 1], "pipe") == 0 || strcmp(argv[i + 1], "terminal") == 0)) {
            options.hostTerminal = strcmp(argv[i + 1], "terminal") == 0;
            ++i;
        } else {
            // Asked-for help goes to stdout with status 0; a wrong argument gets the same text on
            // stderr and status 2, apart from the 1 that a failed check gives.
            const bool help = strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0;
            usage(help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }
    return oxa_stress::runStress(options);
}
