// For forked children that run without exec, in the tests and the stress run alike: they
// inherit every descriptor of the parent, among them the write ends of other children's input
// pipes, which would keep those children from ever seeing end of file.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace oxa_test {

// Closes every descriptor above stderr except those in `keep`.
inline void closeInheritedFds(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned first = 3;
    keep.push_back(-1);  // the end: close to the last descriptor there can be
    for (int kept : keep) {
        if (kept >= 0 && unsigned(kept) < first) continue;
        const unsigned last = kept < 0 ? ~0U : unsigned(kept) - 1;
        if (first <= last && syscall(SYS_close_range, first, last, 0) != 0) {
            const unsigned bound = std::min(last, 65535U);
            for (unsigned fd = first; fd <= bound; ++fd) close(int(fd));
        }
        if (kept >= 0) first = unsigned(kept) + 1;
    }
}

}  // namespace oxa_test
