// The first page and the reference link each other by relative paths and headings' anchors; a
// page moved or a heading renamed leaves links that lead nowhere, which this finds. And every
// page of docs/ is listed on the first page, so none is left where no reader finds it.

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarkdownPage.h"

using oxa_test::MarkdownPage;

namespace {

const std::string kSource = OXA_SOURCE_DIR;

// README.md and every page of docs/, relative to the source tree.
std::vector<std::string> pages() {
    std::vector<std::string> found = {"README.md"};
    DIR* dir = opendir((kSource + "/docs").c_str());
    EXPECT_NE(nullptr, dir) << kSource << "/docs";
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
            found.push_back("docs/" + name);
        }
    }
    closedir(dir);
    return found;
}

// "docs/../README.md" is "README.md"; ".." above the tree stays, so it resolves to nothing.
std::string normalised(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

bool isExternal(const std::string& target) {
    return target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0;
}

}  // namespace

TEST(DocLinks, EveryRelativeLinkAndAnchorResolves) {
    std::map<std::string, std::unique_ptr<MarkdownPage>> loaded;
    auto load = [&](const std::string& relative) -> const MarkdownPage& {
        auto& page = loaded[relative];
        if (!page) page = std::make_unique<MarkdownPage>(kSource + "/" + relative);
        return *page;
    };
    size_t links = 0;
    for (const std::string& name : pages()) {
        const MarkdownPage& page = load(name);
        ASSERT_TRUE(page.ok()) << name;
        std::string folder =
                name.find('/') == std::string::npos ? "" : name.substr(0, name.rfind('/') + 1);
        for (const MarkdownPage::Link& link : page.links()) {
            if (isExternal(link.target)) continue;
            ++links;
            std::string at = name + ":" + std::to_string(link.line) + ": " + link.target;
            size_t hash = link.target.find('#');
            std::string path = link.target.substr(0, hash);
            std::string anchor = hash == std::string::npos ? "" : link.target.substr(hash + 1);
            std::string target = path.empty() ? name : normalised(folder + path);
            struct stat st;
            if (target.rfind("..", 0) == 0 ||
                stat((kSource + "/").append(target).c_str(), &st) != 0) {
                ADD_FAILURE() << at << ": no such file in the tree";
                continue;
            }
            if (anchor.empty()) continue;
            if (target.size() < 3 || target.compare(target.size() - 3, 3, ".md") != 0) {
                ADD_FAILURE() << at << ": an anchor into a file that is no page";
                continue;
            }
            EXPECT_EQ(1u, load(target).anchors().count(anchor))
                    << at << ": no heading of " << target << " makes the anchor #" << anchor;
        }
    }
    EXPECT_GT(links, 0u) << "no relative link found: the reader reads no link";
}

TEST(DocLinks, EveryPageIsListedOnTheFirstPage) {
    MarkdownPage readme(kSource + "/README.md");
    ASSERT_TRUE(readme.ok());
    std::map<std::string, bool> listed;
    for (const MarkdownPage::Link& link : readme.links()) {
        listed[link.target.substr(0, link.target.find('#'))] = true;
    }
    for (const std::string& name : pages()) {
        if (name == "README.md") continue;
        EXPECT_TRUE(listed[name]) << name << " is linked from nowhere on README.md";
    }
}
