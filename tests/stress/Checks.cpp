/*
 * Counts checks and injected faults per name under one mutex and turns the counts into text for a
 * report. check() and fault() create a name's entry on first use; the other methods read under the
 * same lock and return copies. Each result is therefore consistent in itself, while two calls in a
 * row may see an update in between.
 */
#include "Checks.h"

namespace oxa_stress {

bool Checks::check(const std::string& name, bool ok, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mLock);
    Tally& t = mChecks[name];
    ++t.made;
    if (!ok) {
        ++t.failed;
        // Counting goes on past the limit of 40: the 41st failure still raises t.failed but its
        // description is dropped, which bounds the memory used.
        if (mFailures.size() < kKeptFailures) {
            mFailures.push_back(name + (detail.empty() ? "" : ": " + detail));
        }
    }
    return ok;
}

void Checks::fault(const std::string& name, uint64_t count) {
    std::lock_guard<std::mutex> lock(mLock);
    mFaults[name] += count;
}

uint64_t Checks::faultCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mLock);
    // A name that was never injected reads as 0 and gets no entry, so it stays out of
    // faultSummary().
    const auto it = mFaults.find(name);
    return it == mFaults.end() ? 0 : it->second;
}

uint64_t Checks::made() const {
    std::lock_guard<std::mutex> lock(mLock);
    uint64_t n = 0;
    for (const auto& c : mChecks) n += c.second.made;
    return n;
}

uint64_t Checks::failed() const {
    std::lock_guard<std::mutex> lock(mLock);
    uint64_t n = 0;
    for (const auto& c : mChecks) n += c.second.failed;
    return n;
}

std::string Checks::checkSummary() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::string text;
    for (const auto& c : mChecks) {
        text += "  " + c.first + ": " + std::to_string(c.second.made);
        if (c.second.failed > 0) text += " (" + std::to_string(c.second.failed) + " FAILED)";
        text += "\n";
    }
    return text;
}

std::string Checks::faultSummary() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::string text;
    for (const auto& f : mFaults) text += "  " + f.first + ": " + std::to_string(f.second) + "\n";
    return text;
}

std::vector<std::string> Checks::failures() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFailures;
}

}  // namespace oxa_stress
