// The service directory as the command-line tools see it: which folder they look in and, when
// it cannot be used, why. An empty listing and a missing service read very differently when
// the folder itself is missing or refused, so every tool that lists or looks up a service
// names the folder with this, in the same words.
#pragma once

#include <string>

namespace oxa_tools {

struct ServiceDirectoryState {
    std::string path;     // $OXA_BINDER_DIR or its default
    std::string problem;  // empty when it can be listed, else e.g. "which does not exist"

    bool usable() const { return problem.empty(); }
    // The folder, with its problem: "DIR" or "DIR, which does not exist".
    std::string describe() const;
};

// Looks at the service directory now. A folder that the binder refuses (another user's, or one
// that others may write to) has been named with the reason in the log, on stderr, by then.
ServiceDirectoryState checkServiceDirectory();

}  // namespace oxa_tools
