// oxa-bench-host SHARED_FD COMMAND_FD,ANSWER_FD RULE: the bench host that oxa-bench starts.
//
// It serves the counting OrvexaService (see benchHostMain) as orvexa-host serves the real one,
// in a program of its own, so that its memory and CPU are the service's and nothing of the
// driver's. The shared block and the control pipe come as descriptors left open by the driver.

#include <stdio.h>
#include <stdlib.h>

#include "BenchShared.h"
#include "Roles.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        (void)fprintf(
                stderr,
                "usage: oxa-bench-host SHARED_FD COMMAND_FD,ANSWER_FD RULE (run by oxa-bench)\n");
        return 2;
    }
    oxa_bench::Control control(argv[2]);
    return oxa_bench::benchHostMain(oxa_bench::attachShared(atoi(argv[1])), &control,
                                    uint32_t(strtoul(argv[3], nullptr, 10)));
}
