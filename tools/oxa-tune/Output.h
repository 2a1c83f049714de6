// What oxa-tune writes: the ranked table with the recommendation and the default beside it
// (text), the same for scripts (JSON), and the front as a picture (SVG). Every number is
// printed with a fixed precision and every list in a fixed order, so the same sessions give
// the same bytes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "Proposals.h"
#include "Ranking.h"
#include "Session.h"
#include "Sweep.h"

namespace oxa_tune {

struct RunFacts {
    const std::vector<Session>* sessions;
    const Grid* grid;
    const Sweep* sweep;
    double cycleCostNs;
    std::string cycleCostSource;
    const ProposalReport* proposals = nullptr;  // the overrides proposed for the pick, if any
};

// `top`: the rows shown besides the recommended and the default; 0 shows all.
void printReport(FILE* out, const RunFacts& facts, const Ranking& ranking, size_t top);
std::string jsonReport(const RunFacts& facts, const Ranking& ranking);
std::string svgFront(const Ranking& ranking);

// "1-6", "5:90:5" or "100,250": ascending, each once. False on anything else, and on a number
// above `most`.
bool parseList(const std::string& text, std::vector<uint32_t>* values, uint32_t most = UINT32_MAX);
std::string listText(const std::vector<uint32_t>& values);

}  // namespace oxa_tune
