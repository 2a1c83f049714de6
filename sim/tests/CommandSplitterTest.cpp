// How the bytes read from the event node are cut back into commands, for reads that join
// writes or stop inside one. The node tests cannot force where a read stops; these can.
#include "kel/CommandSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using oxa_sim::CommandSplitter;

namespace {

// One feed and the take that follows it. A row's reads go through the same splitter in turn, so
// what one read leaves unfinished is still there when the next arrives.
struct Read {
    std::string bytes;
    bool nodeDrained;  // the FIFO was empty after this read
};

}  // namespace

TEST(CommandSplitter, CutsReadsIntoTheWrittenCommands) {
    // One byte over the limit and without a marker. Its row passes nodeDrained as false, so length
    // alone must bring the run out.
    const std::string overlong(CommandSplitter::kMaxCommand + 1, 'x');
    const struct {
        const char* name;
        std::vector<Read> reads;
        std::vector<std::string> commands;
    } rows[] = {
            {"one command", {{"oxa 1", true}}, {"oxa 1"}},
            {"joined writes", {{"oxa 1oxa 0oxa 1", true}}, {"oxa 1", "oxa 0", "oxa 1"}},
            {"read stops inside a command",
             {{"oxa 1ox", false}, {"a 0", true}},
             {"oxa 1", "oxa 0"}},
            {"read stops inside the marker",
             {{"oxa 1oxa", false}, {" 0oxa 1", true}},
             {"oxa 1", "oxa 0", "oxa 1"}},
            {"last command waits for the drain", {{"oxa 1", false}, {"", true}}, {"oxa 1"}},
            {"bytes before a command are their own", {{"junkoxa 1", true}}, {"junk", "oxa 1"}},
            {"bytes after a command stay with it", {{"oxa 1junk", true}}, {"oxa 1junk"}},
            {"a drained read ends junk", {{"junk", true}, {"more", true}}, {"junk", "more"}},
            {"overlong run is not held back", {{overlong, false}}, {overlong}},
    };
    for (const auto& row : rows) {
        CommandSplitter splitter;
        std::vector<std::string> commands;
        for (const Read& read : row.reads) {
            splitter.feed(read.bytes.data(), read.bytes.size());
            for (std::string& command : splitter.take(read.nodeDrained)) {
                commands.push_back(std::move(command));
            }
        }
        EXPECT_EQ(row.commands, commands) << row.name;
        // Nothing may stay behind: each row's last read either drains the node or, in the overlong
        // row, is too long to hold.
        EXPECT_EQ(0u, splitter.pendingBytes()) << row.name;
    }
}

TEST(CommandSplitter, KeepsBackOnlyTheUnfinishedCommand) {
    CommandSplitter splitter;
    const std::string bytes = "oxa 1oxa 0oxa 1";
    splitter.feed(bytes.data(), bytes.size());
    // Of the 15 bytes fed, two commands of 5 come out. The third looks complete too, but without a
    // drain the splitter cannot know that, so its 5 bytes stay pending.
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 0"}), splitter.take(false));
    EXPECT_EQ(5u, splitter.pendingBytes()) << "the last command may go on in the next read";
}
