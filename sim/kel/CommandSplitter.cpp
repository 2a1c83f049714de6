/*
 * Buffers fed bytes and cuts them before each command start; the piece after the last cut waits
 * for more bytes unless the node is drained or it is too long.
 */
#include "kel/CommandSplitter.h"

namespace oxa_sim {

namespace {

constexpr char kCommandStart[] = "oxa ";

}  // namespace

void CommandSplitter::feed(const char* data, size_t size) { mPending.append(data, size); }

// "oxa 1oxa 2" gives "oxa 1" and keeps "oxa 2" until drained.
std::vector<std::string> CommandSplitter::take(bool nodeDrained) {
    std::vector<std::string> commands;
    size_t start = 0;
    // Every "oxa " after the first byte of a command starts the next command.
    for (size_t next = mPending.find(kCommandStart, start + 1); next != std::string::npos;
         next = mPending.find(kCommandStart, start + 1)) {
        commands.push_back(mPending.substr(start, next - start));
        start = next;
    }
    const size_t restSize = mPending.size() - start;
    if (restSize > 0 && (nodeDrained || restSize > kMaxCommand)) {
        commands.push_back(mPending.substr(start));
        start = mPending.size();
    }
    mPending.erase(0, start);
    return commands;
}

}  // namespace oxa_sim
