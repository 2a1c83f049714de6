// The reference's tables of facts that the code holds: the transaction codes (docs/programs.md),
// the classifier rules (docs/rules.md) and the transport's per-peer limits (docs/reliability.md).
// Each is held against the code's one list of it, row by row, so a code, rule or limit added,
// renamed or changed on one side only fails here instead of leaving the page wrong.

#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassifierRules.h"
#include "HeaderConstants.h"
#include "IOrvexaService.h"
#include "MarkdownPage.h"
#include "OrvexaService.h"
#include "PeerLimits.h"

using namespace android;
using oxa_test::HeaderConstants;
using oxa_test::MarkdownPage;

namespace {

const std::string kSource = OXA_SOURCE_DIR;
const std::string kLimitsHeader = "compat/binder/PeerLimits.h";
const std::string kExecutorHeader = "compat/binder/BoundedExecutor.h";

// The one table of `page` whose header row is `header`; fails the test when there is none or
// more than one.
const MarkdownPage::Table* onlyTable(const MarkdownPage& page,
                                     const std::vector<std::string>& header) {
    std::vector<const MarkdownPage::Table*> found = page.tablesWithHeader(header);
    EXPECT_TRUE(page.ok()) << page.path() << " cannot be read";
    EXPECT_EQ(1u, found.size()) << page.path() << " has " << found.size()
                                << " tables with the header row | "
                                << testing::PrintToString(header);
    return found.size() == 1 ? found.front() : nullptr;
}

// The first table of `page` whose first header cell is `first`, or null.
const MarkdownPage::Table* tableStartingWith(const MarkdownPage& page, const std::string& first) {
    for (const MarkdownPage::Table& table : page.tables()) {
        if (!table.header.empty() && table.header.front() == first) return &table;
    }
    ADD_FAILURE() << page.path() << " has no table whose first column is \"" << first << "\"";
    return nullptr;
}

std::string where(const MarkdownPage& page, const MarkdownPage::Table& table, size_t row) {
    return page.path().substr(kSource.size() + 1) + ":" + std::to_string(table.rowLines[row]);
}

bool parseInteger(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end;
    *value = strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

// A value of the limits table in the unit its constant's name ends in (Ns, Us, Ms, or none):
// "100 ms" for kReconnectIntervalMs is 100, for kAcceptRetryNs 100000000; "4 KiB" is 4096.
bool valueInUnitOf(const std::string& name, const std::string& cell, long long* value,
                   std::string* error) {
    static const std::map<std::string, long long> kTimeNs = {
            {"ns", 1}, {"us", 1000}, {"µs", 1000}, {"ms", 1000000}, {"s", 1000000000}};
    static const std::map<std::string, long long> kSizes = {{"KiB", 1024}, {"MiB", 1 << 20}};
    std::string text = MarkdownPage::plain(cell);
    size_t space = text.find(' ');
    std::string number = text.substr(0, space);
    std::string unit = space == std::string::npos ? "" : text.substr(space + 1);
    if (!parseInteger(number, value)) {
        *error = "\"" + text + "\" is not a whole number with a unit";
        return false;
    }
    static const std::map<std::string, long long> kNameUnitsNs = {
            {"Ns", 1}, {"Us", 1000}, {"Ms", 1000000}};
    long long nameUnitNs = 0;
    for (const auto& [suffix, ns] : kNameUnitsNs) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            nameUnitNs = ns;
        }
    }
    if (nameUnitNs != 0) {
        auto time = kTimeNs.find(unit);
        if (time == kTimeNs.end()) {
            *error = "\"" + text + "\" has no unit of time, which " + name + " is";
            return false;
        }
        if (*value * time->second % nameUnitNs != 0) {
            *error = "\"" + text + "\" is no whole number of " + name + "'s unit";
            return false;
        }
        *value = *value * time->second / nameUnitNs;
        return true;
    }
    if (unit.empty()) return true;
    auto size = kSizes.find(unit);
    if (size == kSizes.end()) {
        *error = "\"" + text + "\" has a unit, which " + name + " has none of";
        return false;
    }
    *value *= size->second;
    return true;
}

}  // namespace

TEST(DocTables, CodesTableIsTheInterfacesList) {
    MarkdownPage page(kSource + "/docs/programs.md");
    const MarkdownPage::Table* table = onlyTable(page, {"code", "name", "operation", "arguments"});
    ASSERT_NE(nullptr, table);
    std::map<long long, std::string> expected;
    for (const auto& call : IOrvexaService::kCallCodes) expected[call.code] = call.name;
    expected[OrvexaService::kSetDebugLevelTransaction] = "SET_DEBUG_LEVEL";
    std::map<long long, std::string> documented;
    for (size_t i = 0; i < table->rows.size(); ++i) {
        const auto& row = table->rows[i];
        long long code = 0;  // set by parseInteger; gcc -O3 cannot see that
        ASSERT_TRUE(row.size() >= 2 && parseInteger(MarkdownPage::plain(row[0]), &code))
                << where(page, *table, i) << ": no code";
        EXPECT_TRUE(documented.emplace(code, MarkdownPage::plain(row[1])).second)
                << where(page, *table, i) << ": code " << code << " a second time";
    }
    EXPECT_EQ(expected, documented) << "the codes of docs/programs.md against "
                                       "IOrvexaService::kCallCodes and the debug-level code";
}

TEST(DocTables, RulesTableIsTheRuleTable) {
    MarkdownPage page(kSource + "/docs/rules.md");
    const MarkdownPage::Table* table = onlyTable(page, {"rule", "name", "game when", "reads"});
    ASSERT_NE(nullptr, table);
    std::vector<std::string> expected;
    for (size_t i = 0; i < kClassifierRuleCount; ++i) {
        const ClassifierRule& rule = kClassifierRules[i];
        expected.push_back(std::to_string(rule.number) + " | " + rule.name + " | " + rule.reads);
    }
    std::vector<std::string> documented;
    for (const auto& row : table->rows) {
        ASSERT_EQ(4u, row.size()) << testing::PrintToString(row);
        documented.push_back(MarkdownPage::plain(row[0]) + " | " + MarkdownPage::plain(row[1]) +
                             " | " + MarkdownPage::plain(row[3]));
    }
    EXPECT_EQ(expected, documented) << "number | name | reads of docs/rules.md against "
                                       "kClassifierRules";
}

// Every scalar constant of PeerLimits.h is a row of the limits table with its value, and every
// row is one of them.
TEST(DocTables, LimitsTableIsThePeerLimitsHeader) {
    HeaderConstants header(kSource + "/" + kLimitsHeader);
    ASSERT_TRUE(header.ok()) << kLimitsHeader;
    MarkdownPage page(kSource + "/docs/reliability.md");
    const MarkdownPage::Table* table = onlyTable(page, {"limit", "value", "what it bounds"});
    ASSERT_NE(nullptr, table);
    std::set<std::string> documented;
    for (size_t i = 0; i < table->rows.size(); ++i) {
        const auto& row = table->rows[i];
        ASSERT_EQ(3u, row.size()) << where(page, *table, i);
        std::string name = MarkdownPage::plain(row[0]);
        documented.insert(name);
        const HeaderConstants::Constant* constant = header.find(name);
        if (constant == nullptr || constant->aggregate) {
            ADD_FAILURE() << where(page, *table, i) << ": " << name << " is no scalar constant of "
                          << kLimitsHeader;
            continue;
        }
        long long value;
        std::string error;
        if (!valueInUnitOf(name, row[1], &value, &error)) {
            ADD_FAILURE() << where(page, *table, i) << ": " << error;
        } else {
            EXPECT_EQ(constant->value, value)
                    << where(page, *table, i) << ": " << name << " is " << constant->value << " in "
                    << kLimitsHeader << ":" << constant->line << ", the page says " << row[1];
        }
    }
    for (const HeaderConstants::Constant& constant : header.constants()) {
        EXPECT_EQ("", constant.error) << kLimitsHeader << ":" << constant.line << ": "
                                      << constant.name << " cannot be read";
        if (!constant.aggregate) {
            EXPECT_EQ(1u, documented.count(constant.name))
                    << kLimitsHeader << ":" << constant.line << ": " << constant.name
                    << " has no row in the limits table of docs/reliability.md";
        }
    }
}

// The executors' shares: a row per member of BoundedExecutor::Limits, in its order, and a
// column per aggregate constant of PeerLimits.h.
TEST(DocTables, ExecutorSharesTableIsThePeerLimitsHeader) {
    HeaderConstants header(kSource + "/" + kLimitsHeader);
    ASSERT_TRUE(header.ok()) << kLimitsHeader;
    std::vector<std::string> members =
            HeaderConstants::structMembers(kSource + "/" + kExecutorHeader, "Limits");
    ASSERT_FALSE(members.empty()) << kExecutorHeader << " has no struct Limits";
    MarkdownPage page(kSource + "/docs/reliability.md");
    const MarkdownPage::Table* table = tableStartingWith(page, "executor share");
    ASSERT_NE(nullptr, table);
    ASSERT_GE(table->header.size(), 3u);
    ASSERT_EQ("what it bounds", table->header.back());

    std::set<std::string> columns;
    for (size_t column = 1; column + 1 < table->header.size(); ++column) {
        std::string name = MarkdownPage::plain(table->header[column]);
        columns.insert(name);
        const HeaderConstants::Constant* constant = header.find(name);
        if (constant == nullptr || !constant->aggregate) {
            ADD_FAILURE() << "docs/reliability.md:" << table->line << ": " << name
                          << " is no aggregate constant of " << kLimitsHeader;
            continue;
        }
        ASSERT_EQ(members.size(), constant->fields.size())
                << name << " fills " << constant->fields.size() << " of the " << members.size()
                << " members of BoundedExecutor::Limits";
        std::vector<std::string> expected, documented;
        for (size_t m = 0; m < members.size(); ++m) {
            expected.push_back(members[m] + " " + std::to_string(constant->fields[m]));
        }
        for (const auto& row : table->rows) {
            ASSERT_EQ(table->header.size(), row.size()) << testing::PrintToString(row);
            documented.push_back(MarkdownPage::plain(row[0]) + " " +
                                 MarkdownPage::plain(row[column]));
        }
        EXPECT_EQ(expected, documented) << "the column " << name << " of docs/reliability.md";
    }
    for (const HeaderConstants::Constant& constant : header.constants()) {
        if (constant.aggregate) {
            EXPECT_EQ(1u, columns.count(constant.name))
                    << kLimitsHeader << ":" << constant.line << ": " << constant.name
                    << " has no column in the executor shares table of docs/reliability.md";
        }
    }
}

// The split of a descriptor table, as PeerLimits::forTableSize makes it, at the sizes the page
// shows: a column per member of PeerLimits::Limits, in its order.
TEST(DocTables, SplitTableIsForTableSize) {
    using Limits = PeerLimits::Limits;
    const std::map<std::string, size_t Limits::*> kMembers = {
            {"reserve", &Limits::reserve},
            {"connections", &Limits::connections},
            {"connectionsPerUid", &Limits::connectionsPerUid},
            {"connectionsPerPid", &Limits::connectionsPerPid},
            {"uidFloor", &Limits::uidFloor},
            {"pidFloor", &Limits::pidFloor},
            {"turnedAway", &Limits::turnedAway},
            {"descriptors", &Limits::descriptors},
            {"descriptorsPerUid", &Limits::descriptorsPerUid},
            {"descriptorsPerPid", &Limits::descriptorsPerPid},
    };
    std::vector<std::string> members =
            HeaderConstants::structMembers(kSource + "/" + kLimitsHeader, "Limits");
    ASSERT_FALSE(members.empty()) << kLimitsHeader << " has no struct Limits";
    std::vector<std::string> header = {"descriptor table"};
    for (const std::string& member : members) {
        header.push_back(member);
        EXPECT_EQ(1u, kMembers.count(member))
                << "PeerLimits::Limits::" << member << " is new to this test: add it to kMembers";
    }
    MarkdownPage page(kSource + "/docs/reliability.md");
    const MarkdownPage::Table* table = onlyTable(page, header);
    ASSERT_NE(nullptr, table);
    ASSERT_FALSE(table->rows.empty());
    for (size_t i = 0; i < table->rows.size(); ++i) {
        const auto& row = table->rows[i];
        long long size = 0;
        ASSERT_TRUE(row.size() == header.size() && parseInteger(MarkdownPage::plain(row[0]), &size))
                << where(page, *table, i);
        const Limits limits = PeerLimits::forTableSize(size_t(size));
        for (size_t column = 1; column < header.size(); ++column) {
            auto member = kMembers.find(header[column]);
            if (member == kMembers.end()) continue;
            EXPECT_EQ(std::to_string(limits.*(member->second)), MarkdownPage::plain(row[column]))
                    << where(page, *table, i) << ": " << header[column] << " at " << size
                    << " descriptors";
        }
    }
}
