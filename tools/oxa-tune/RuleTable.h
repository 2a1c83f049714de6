// What oxa-tune knows of the classifier rules, taken from the service's own rule table
// (service/ClassifierRules.h), so a rule added there is swept, ranked and shown without a
// second list here to keep in step.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace oxa_tune {

// Every rule of the table, in number order: the default of --rules.
std::vector<uint32_t> tableRules();
// The lowest and the highest rule number of the table.
uint32_t firstRule();
uint32_t lastRule();
// Whether the rule has a row in the table.
bool isTableRule(uint32_t rule);

// Whether a rule reads the GPU threshold: it tests the GPU slot, which the threshold decides.
// A rule that never looks at it gives the same verdicts under every threshold.
bool ruleReadsThreshold(uint32_t rule);

// The rules of `rules` that read no threshold, as a phrase ("rules 1 to 3", "rule 2").
std::string rulesWithoutThreshold(const std::vector<uint32_t>& rules);

}  // namespace oxa_tune
