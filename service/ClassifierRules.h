// The classifier rules: one table of every rule the receiver evaluates, with its number, its
// name, the slots it reads and why it reads them. The shell command checks `set-rule` and
// writes its help from here, and the receiver's test table walks it, so a rule added to the
// receiver without a row here (or the reverse) fails a test instead of drifting.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace android {

struct ClassifierRule {
    uint32_t number;
    const char* name;
    const char* reads;   // the slots the rule tests
    const char* reason;  // one line: why that evidence means a game
};

// In number order. Rules 1 to 6 are the service's own; 7 combines their evidence. Any other
// number is stored as it comes and never classifies a scene as a game.
extern const ClassifierRule kClassifierRules[];
extern const size_t kClassifierRuleCount;

// The row of `number`, or null for a number with no rule.
const ClassifierRule* findClassifierRule(uint32_t number);

// The rule that weighs every source together (see ClassifierRules.cpp).
constexpr uint32_t kClassifierCombined = 7;

}  // namespace android
