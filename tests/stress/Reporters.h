// The processes of the stress run that report events, as bodies of StressChild.
//
// An entry reporter calls SceneKnowledgeProvider_notifyChange at full speed from its main
// thread (stream tag 0) and from `markerThreads` more threads (tags 1 and up). The entry point
// returns nothing; it logs "Failed to do transact!" when the service refused a call, so a
// log sink of the reporter counts that line on the calling thread, which tells exactly which
// calls were refused, though not why.
//
// A direct reporter sends the very transaction that the entry point sends (the interface
// token, source, state, its pid; one-way) through IBinder::transact itself, and so also
// learns the status of every refused call.
//
// The report: for each stream the first and one-past-last index sent this round and the
// ranges refused; and the refusals by reason.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "StressChild.h"

namespace oxa_stress {

// The reason recorded for a refusal that the entry point reported only by its log line.
constexpr char kEntryPointRefusal[] = "entry point (\"Failed to do transact!\")";

struct StreamReport {
    uint32_t tag = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    std::vector<std::pair<uint64_t, uint64_t>> refused;  // [first, last) ranges, in order
    uint64_t refusedCount() const;
};

struct ReporterReport {
    std::vector<StreamReport> streams;
    std::map<std::string, uint64_t> reasons;
};

StressChild::Body entryReporter(uint32_t markerThreads);
StressChild::Body directReporter();

std::string formatReport(const ReporterReport& report);
bool parseReport(const std::string& text, ReporterReport* report);

// The platform's name of a status, or its number.
std::string statusName(int32_t status);

}  // namespace oxa_stress
