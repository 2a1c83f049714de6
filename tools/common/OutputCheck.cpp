#include "OutputCheck.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace oxa_tools {

bool stdoutWritten(const char* program) {
    int err = 0;
    if (fflush(stdout) != 0) {
        err = errno;
    } else if (ferror(stdout) != 0) {
        // An earlier write failed; its errno is long gone.
        err = EIO;
    }
    if (err == 0) return true;
    (void)fprintf(stderr, "%s: cannot write the output: %s\n", program, strerror(err));
    return false;
}

}  // namespace oxa_tools
