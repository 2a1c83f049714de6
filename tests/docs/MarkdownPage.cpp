/*
 * Takes a Markdown page apart into heading anchors, tables and links, with line numbers counted
 * from 1 for the tables and links. The constructor reads the file into lines and a parallel list
 * of flags for fenced code, then makes two passes over both: readText goes line by line for
 * headings and tables, while readLinks joins the lines, since a link may cross a line end. Fenced
 * lines yield nothing but still count towards line numbers.
 */
#include "MarkdownPage.h"

#include <ctype.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

namespace oxa_test {

namespace {

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// rfind with position 0 looks at the start alone, so this is a starts-with test on the line
// without its indent.
bool isTableLine(const std::string& line) { return trim(line).rfind('|', 0) == 0; }

// The line under a table's header: bars, dashes, colons and spaces, with a dash at least.
bool isDelimiterRow(const std::string& line) {
    // Accepts "|---|:-:|" and also a bare "---", which is why readText first checks that the line
    // above starts with a bar.
    static const std::regex kDelimiter(R"(^\s*\|?(\s*:?-+:?\s*\|)*\s*:?-+:?\s*\|?\s*$)");
    return std::regex_match(line, kDelimiter);
}

std::vector<std::string> cellsOf(const std::string& line) {
    std::string row = trim(line);
    if (!row.empty() && row.front() == '|') row.erase(0, 1);
    // The outer bars go, or they would add empty cells at both ends. A last bar escaped as \| is
    // cell text and stays.
    if (!row.empty() && row.back() == '|' && (row.size() < 2 || row[row.size() - 2] != '\\')) {
        row.pop_back();
    }
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 0; i < row.size(); ++i) {
        // An escaped bar does not split: "a \| b" is the one cell "a | b".
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(trim(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    // No bar follows the last cell, so it is added here, even when empty: "| a | |" gives "a" and
    // "".
    cells.push_back(trim(cell));
    return cells;
}

// Inline code spans blanked out (their line ends kept), so that a link written as code is none.
std::string withoutCodeSpans(const std::string& text) {
    std::string out = text;
    size_t at = 0;
    while ((at = out.find('`', at)) != std::string::npos) {
        // The text must not end in a backtick, or no end of the run is found; readLinks keeps to
        // this by ending its lines with a line end. A span closes at a run as long as its opening
        // one, so "``a`b``" is one span.
        size_t run = out.find_first_not_of('`', at) - at;
        size_t close = out.find(std::string(run, '`'), at + run);
        if (close == std::string::npos) break;
        for (size_t i = at; i < close + run; ++i) {
            if (out[i] != '\n') out[i] = ' ';
        }
        at = close + run;
    }
    return out;
}

}  // namespace

MarkdownPage::MarkdownPage(const std::string& path) : mPath(path) {
    std::ifstream in(path);
    if (!in) return;
    mOk = true;
    std::vector<std::string> lines;
    std::vector<bool> inFence;
    bool fence = false;
    for (std::string line; std::getline(in, line);) {
        bool marker = trim(line).rfind("```", 0) == 0;
        // Pushed before the flag flips, so that the opening and closing marker lines both count as
        // fenced.
        inFence.push_back(fence || marker);
        if (marker) fence = !fence;
        lines.push_back(line);
    }
    readText(lines, inFence);
    readLinks(lines, inFence);
}

void MarkdownPage::readText(const std::vector<std::string>& lines,
                            const std::vector<bool>& inFence) {
    // Closing hashes are left out of the heading: "## Setup ##" gives "Setup".
    static const std::regex kHeading(R"(^#{1,6}\s+(.*?)\s*#*\s*$)");
    std::map<std::string, int> seen;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (inFence[i]) continue;
        std::smatch heading;
        if (std::regex_match(lines[i], heading, kHeading)) {
            std::string anchor = anchorOf(heading[1]);
            // Repeated headings get a number: three times "Setup" gives setup, setup-1 and
            // setup-2.
            int repeat = seen[anchor]++;
            mAnchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
            continue;
        }
        // The bounds check has to stand before the two reads of line i + 1.
        if (!isTableLine(lines[i]) || i + 1 >= lines.size() || inFence[i + 1] ||
            !isDelimiterRow(lines[i + 1])) {
            continue;
        }
        Table table;
        table.line = i + 1;
        table.header = cellsOf(lines[i]);
        size_t row = i + 2;
        for (; row < lines.size() && !inFence[row] && isTableLine(lines[row]); ++row) {
            table.rows.push_back(cellsOf(lines[row]));
            table.rowLines.push_back(row + 1);
        }
        mTables.push_back(std::move(table));
        // The loop's own step then lands on the first line after the table: with the header at
        // index 4 and rows at 6 and 7, row ends at 8, i becomes 7 and the next turn looks at 8.
        i = row - 1;
    }
}

void MarkdownPage::readLinks(const std::vector<std::string>& lines,
                             const std::vector<bool>& inFence) {
    std::string text;
    // Fenced lines become empty ones rather than vanish, so that counting line ends below still
    // gives page lines.
    for (size_t i = 0; i < lines.size(); ++i) text += (inFence[i] ? "" : lines[i]) + "\n";
    text = withoutCodeSpans(text);
    // [text](target) and ![alt](target); the text may run over a line end.
    static const std::regex kLink(R"(!?\[[^\]]*\]\(\s*([^()\s]*)(\s+"[^"]*")?\s*\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLink);
         it != std::sregex_iterator(); ++it) {
        size_t line = 1 + std::count(text.begin(), text.begin() + it->position(1), '\n');
        mLinks.push_back({line, (*it)[1]});
    }
}

std::vector<const MarkdownPage::Table*> MarkdownPage::tablesWithHeader(
        const std::vector<std::string>& header) const {
    std::vector<const Table*> found;
    for (const Table& table : mTables) {
        // The cells must match exactly, in number, order and case. The pointers lead into mTables
        // and must not outlive the page.
        if (table.header == header) found.push_back(&table);
    }
    return found;
}

std::string MarkdownPage::anchorOf(const std::string& headingText) {
    // A link in a heading counts by its text: "[API](api.md) notes" becomes "API notes" and then
    // "api-notes".
    static const std::regex kInlineLink(R"(\[([^\]]*)\]\([^)]*\))");
    std::string text = std::regex_replace(headingText, kInlineLink, "$1");
    std::string anchor;
    // Bytes from 0x80 up are kept, so UTF-8 letters survive; other punctuation drops out while the
    // spaces around it stay, so "A & B" gives "a--b".
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c >= 0x80) {
            anchor += char(tolower(c));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

std::string MarkdownPage::plain(const std::string& cell) {
    std::string text = trim(cell);
    // The size check keeps a lone backtick from serving as both ends. Longer runs come off one
    // pair a turn: "``x``" takes two.
    while (text.size() >= 2 && text.front() == '`' && text.back() == '`') {
        text = trim(text.substr(1, text.size() - 2));
    }
    return text;
}

}  // namespace oxa_test
