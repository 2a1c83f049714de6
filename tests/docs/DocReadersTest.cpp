// The readers that the docs' checks stand on. A reader that took a shell comment for a heading,
// a code span for a link, or a header's constant for a value it does not have would let a wrong
// page pass, or fail a right one; these pages and headers hold each such case once.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HeaderConstants.h"
#include "MarkdownPage.h"
#include "TestEnv.h"

using oxa_test::HeaderConstants;
using oxa_test::MarkdownPage;
using oxa_test::TestEnv;

TEST(MarkdownPage, ReadsTablesHeadingsAndLinksOutsideCode) {
    TestEnv env;
    env.writeFile("page.md",
                  "# A page\n"
                  "\n"
                  "```sh\n"
                  "# a shell comment, no heading\n"
                  "| not | a table |\n"
                  "|---|---|\n"
                  "[not a link](nowhere.md)\n"
                  "```\n"
                  "\n"
                  "## Where our tools differ from the platform's\n"
                  "\n"
                  "| command | what |\n"
                  "|---|---|\n"
                  "| `force game\\|off` | a bar in its cell |\n"
                  "| `set-rule N` | [a link](other.md#x) in a cell |\n"
                  "\n"
                  "`[code](not-a-link.md)` and a link whose text runs [over a\n"
                  "line end](device.md#a-first-session-by-hand), and ![a picture](p.svg).\n"
                  "\n"
                  "## `scripts/capture`\n"
                  "## Where our tools differ from the platform's\n");
    MarkdownPage page(env.device("page.md"));
    ASSERT_TRUE(page.ok());

    ASSERT_EQ(1u, page.tables().size());
    const MarkdownPage::Table& table = page.tables().front();
    EXPECT_EQ(12u, table.line);
    EXPECT_EQ((std::vector<std::string>{"command", "what"}), table.header);
    ASSERT_EQ(2u, table.rows.size());
    EXPECT_EQ("`force game|off`", table.rows[0][0]);
    EXPECT_EQ("force game|off", MarkdownPage::plain(table.rows[0][0]));
    EXPECT_EQ(15u, table.rowLines[1]);

    EXPECT_EQ((std::set<std::string>{"a-page", "where-our-tools-differ-from-the-platforms",
                                     "scriptscapture",
                                     "where-our-tools-differ-from-the-platforms-1"}),
              page.anchors());

    std::vector<std::string> links;
    for (const auto& link : page.links()) {
        links.push_back(std::to_string(link.line) + " " + link.target);
    }
    EXPECT_EQ((std::vector<std::string>{"15 other.md#x", "18 device.md#a-first-session-by-hand",
                                        "18 p.svg"}),
              links);
}

TEST(MarkdownPage, AnchorsAreTheHostingSitesOnes) {
    const struct {
        const char* heading;
        const char* anchor;
    } kRows[] = {
            {"Tuning the rule, the threshold and the interval",
             "tuning-the-rule-the-threshold-and-the-interval"},
            {"A trace for the platform's trace viewer", "a-trace-for-the-platforms-trace-viewer"},
            {"`cmd` and [its commands](cmd.md)", "cmd-and-its-commands"},
            {"Installing, and a consumer of the package",
             "installing-and-a-consumer-of-the-package"},
            {"service_call 2.0", "service_call-20"},
    };
    for (const auto& row : kRows) {
        EXPECT_EQ(row.anchor, MarkdownPage::anchorOf(row.heading)) << row.heading;
    }
}

TEST(HeaderConstants, ReadsScalarsAndAggregatesAsTheCompilerWould) {
    TestEnv env;
    env.writeFile("base.h", "constexpr size_t kBase = 10;\n");
    env.writeFile("limits.h",
                  "#include \"base.h\"\n"
                  "// constexpr size_t kInAComment = 1;\n"
                  "namespace limits {\n"
                  "constexpr size_t kSmall = 4;  // a comment\n"
                  "constexpr int kTimeMs = 2 * (1000 + 500) / 3;\n"
                  "constexpr long kTimeNs = 100 * 1000 * 1000L;\n"
                  "/* constexpr int kInABlock = 2; */\n"
                  "constexpr size_t kDerived = limits::kSmall * size_t(2) - 0x1;\n"
                  "static constexpr int kBraced{-3};\n"
                  "constexpr int twice(int x) { return 2 * x; }\n"
                  "constexpr int kUnknown = kNotHere + 1;\n"
                  "}  // namespace limits\n"
                  "struct Shares {\n"
                  "    size_t threads;  // a comment\n"
                  "    size_t waiting;\n"
                  "};\n"
                  "constexpr Shares kShares = {\n"
                  "        6,      // threads\n"
                  "        kSmall * 2,\n"
                  "};\n"
                  "constexpr Shares kSameShares = kShares;\n"
                  "constexpr size_t kFromBase = kBase / 2;\n");
    HeaderConstants header(env.device("limits.h"));
    ASSERT_TRUE(header.ok());

    const struct {
        const char* name;
        long long value;
        size_t line;
    } kScalars[] = {
            {"kSmall", 4, 4},
            {"kTimeMs", 1000, 5},
            {"kTimeNs", 100000000, 6},
            {"kDerived", 7, 8},
            {"kBraced", -3, 9},
            // Given by a constant of a header it includes, whose own constants are not its.
            {"kFromBase", 5, 22},
    };
    for (const auto& row : kScalars) {
        const HeaderConstants::Constant* constant = header.find(row.name);
        ASSERT_NE(nullptr, constant) << row.name;
        EXPECT_EQ("", constant->error) << row.name;
        EXPECT_FALSE(constant->aggregate) << row.name;
        EXPECT_EQ(row.value, constant->value) << row.name;
        EXPECT_EQ(row.line, constant->line) << row.name;
    }
    for (const char* name : {"kShares", "kSameShares"}) {
        const HeaderConstants::Constant* constant = header.find(name);
        ASSERT_NE(nullptr, constant) << name;
        EXPECT_TRUE(constant->aggregate) << name;
        EXPECT_EQ((std::vector<long long>{6, 8}), constant->fields) << name;
    }
    // A constant it cannot read is kept, with why, never passed over.
    const HeaderConstants::Constant* unknown = header.find("kUnknown");
    ASSERT_NE(nullptr, unknown);
    EXPECT_NE(std::string::npos, unknown->error.find("unknown name kNotHere")) << unknown->error;
    EXPECT_EQ(nullptr, header.find("kInAComment"));
    EXPECT_EQ(nullptr, header.find("kInABlock"));
    EXPECT_EQ(nullptr, header.find("kBase"));
    EXPECT_EQ(9u, header.constants().size());

    EXPECT_EQ((std::vector<std::string>{"threads", "waiting"}),
              HeaderConstants::structMembers(env.device("limits.h"), "Shares"));
    EXPECT_TRUE(HeaderConstants::structMembers(env.device("limits.h"), "Missing").empty());
}
