// MarkdownPage: what the docs' tests read of a page of the reference: its tables, the anchors
// its headings make and the links it holds. Fenced code blocks are not the page's text: a `#`
// line in a shell block is no heading and a `|` line no table, and inline code holds no link.
#pragma once

#include <stddef.h>

#include <set>
#include <string>
#include <vector>

namespace oxa_test {

class MarkdownPage {
public:
    struct Table {
        size_t line;  // of its header row, from 1
        std::vector<std::string> header;
        // Each row's cells as written, trimmed; an escaped bar (`\|`) is a bar of its cell.
        std::vector<std::vector<std::string>> rows;
        std::vector<size_t> rowLines;
    };
    struct Link {
        size_t line;
        std::string target;  // as written: a path, a path with an #anchor, or an #anchor
    };

    // Reads the page; a file that cannot be read leaves it empty, with ok() false.
    explicit MarkdownPage(const std::string& path);

    bool ok() const { return mOk; }
    const std::string& path() const { return mPath; }
    const std::vector<Table>& tables() const { return mTables; }
    const std::vector<Link>& links() const { return mLinks; }
    // The anchors of its headings, as the hosting site makes them (see anchorOf), a repeated
    // heading's with -1, -2, ... after the first.
    const std::set<std::string>& anchors() const { return mAnchors; }

    // The tables whose header row is `header` exactly.
    std::vector<const Table*> tablesWithHeader(const std::vector<std::string>& header) const;

    // A heading's anchor: its text with inline code marks and link targets gone, lower case,
    // every character but letters, digits, spaces, `-` and `_` dropped, spaces made `-`.
    static std::string anchorOf(const std::string& headingText);
    // A cell's text without the code marks around it (`` `ENABLE_SERVICE` `` is ENABLE_SERVICE).
    static std::string plain(const std::string& cell);

private:
    void readText(const std::vector<std::string>& lines, const std::vector<bool>& inFence);
    void readLinks(const std::vector<std::string>& lines, const std::vector<bool>& inFence);

    std::string mPath;
    bool mOk = false;
    std::vector<Table> mTables;
    std::vector<Link> mLinks;
    std::set<std::string> mAnchors;
};

}  // namespace oxa_test
