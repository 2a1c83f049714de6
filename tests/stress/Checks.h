// The stress run's bookkeeping: every invariant check made, by name, with the first failures
// described; and every fault injected, by name. Any thread may add to either.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace oxa_stress {

class Checks {
public:
    // Records one check of `name`; `detail` says what was wrong when it failed.
    bool check(const std::string& name, bool ok, const std::string& detail = "");
    void fault(const std::string& name, uint64_t count = 1);

    uint64_t faultCount(const std::string& name) const;
    uint64_t made() const;
    uint64_t failed() const;
    // "name: made (failed)" lines, and the failures kept.
    std::string checkSummary() const;
    std::string faultSummary() const;
    std::vector<std::string> failures() const;

private:
    struct Tally {
        uint64_t made = 0;
        uint64_t failed = 0;
    };
    static constexpr size_t kKeptFailures = 40;
    mutable std::mutex mLock;
    std::map<std::string, Tally> mChecks;
    std::map<std::string, uint64_t> mFaults;
    std::vector<std::string> mFailures;
};

}  // namespace oxa_stress
