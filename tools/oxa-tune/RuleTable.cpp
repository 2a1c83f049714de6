/*
 * Answers questions about the classifier rules from the service's table: by position for the full
 * list and its two ends, by number for a single rule.
 */
#include "RuleTable.h"

#include <string.h>

#include "ClassifierRules.h"
#include "Output.h"

namespace oxa_tune {

std::vector<uint32_t> tableRules() {
    std::vector<uint32_t> rules;
    for (size_t i = 0; i < android::kClassifierRuleCount; ++i)
        rules.push_back(android::kClassifierRules[i].number);
    return rules;
}

uint32_t firstRule() { return android::kClassifierRules[0].number; }

// Takes the last row for the highest number, as firstRule takes the first for the lowest: the
// table must be ascending and not empty.
uint32_t lastRule() { return android::kClassifierRules[android::kClassifierRuleCount - 1].number; }

bool isTableRule(uint32_t rule) { return android::findClassifierRule(rule) != nullptr; }

bool ruleReadsThreshold(uint32_t rule) {
    const android::ClassifierRule* row = android::findClassifierRule(rule);
    // A number with no row counts as reading no threshold, so rulesWithoutThreshold lists it too.
    return row != nullptr && strstr(row->reads, "GPU_UTILIZATION") != nullptr;
}

std::string rulesWithoutThreshold(const std::vector<uint32_t>& rules) {
    std::vector<uint32_t> none;
    for (uint32_t rule : rules)
        if (!ruleReadsThreshold(rule)) none.push_back(rule);
    const std::string list = listText(none);
    return (none.size() == 1 ? "rule " : "rules ") + list;
}

}  // namespace oxa_tune
