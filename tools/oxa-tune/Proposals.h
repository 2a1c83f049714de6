// The overrides oxa-tune proposes: for each package whose labelled time the recommended
// setting misjudges by more than kProposalMinMs, the verdict its labels give, scored again
// through the replay with the overrides in the service's file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "Scores.h"
#include "Session.h"
#include "Sweep.h"

namespace oxa_tune {

// A setting right about a package still misjudges the edges of each visit: the game verdict
// waits for the next sample (up to an interval, 2 s at the slowest interval swept) and the
// release for the sample's hold (another). Up to 4 s of a package is the sampling's, not the
// rule's; past 5 s the rule is wrong about it.
constexpr int64_t kProposalMinMs = 5000;

struct Proposal {
    std::string package;
    int32_t verdict = 0;       // kModeGame or kModeNonGame
    int64_t misjudgedMs = 0;   // of its labelled time, judged against the proposal's verdict
    int64_t turnsWrongMs = 0;  // of its labelled time, judged right now, wrong under it
};

// Proposals for `setting`, in name order: a package's labels (their PACKAGE) over every
// session; a package is proposed the verdict of the time the setting gets wrong when that
// time, less what the override would turn wrong, passes kProposalMinMs.
std::vector<Proposal> proposeOverrides(const std::vector<Session>& sessions, const Sweep& sweep,
                                       const Setting& setting);

std::map<std::string, int32_t> overrideEntries(const std::vector<Proposal>& proposals);

struct ProposalReport {
    Setting setting;
    std::vector<Proposal> proposals;
    SettingScore without, with;
};

void printProposals(FILE* out, const ProposalReport& report);
std::string proposalsJson(const ProposalReport& report);

// Writes the override file that the service reads, in its own form (PackageOverrides), beside
// under a temporary name and renamed over `path`. False with `error` set.
bool writeOverrideFile(const std::string& path, const std::vector<Proposal>& proposals,
                       std::string* error);

}  // namespace oxa_tune
