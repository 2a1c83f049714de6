// Turns the byte stream read from the event node back into the commands that were written.
//
// Each writer writes one command per write(2), and writes of at most PIPE_BUF bytes reach a
// FIFO whole, but one read can return several of them joined, or stop inside one when the
// buffer fills. So a command is taken to start at the beginning of the stream, before each
// "oxa " and after each point where the FIFO was found empty (no write can be half in it then).
// Bytes that do not start with "oxa " form a command of their own up to the next one.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace oxa_sim {

class CommandSplitter {
public:
    // The longest command kept back while waiting for its end; a longer run of bytes cannot
    // be one atomic write and is passed on as it is.
    static constexpr size_t kMaxCommand = 4096;

    // Adds the next bytes read from the node.
    void feed(const char* data, size_t size);

    // Takes the commands that are complete, in order. `nodeDrained` says the FIFO was empty
    // after the bytes fed so far were read, which ends the last command too; otherwise the
    // last one may continue in the next read and is kept back.
    std::vector<std::string> take(bool nodeDrained);

    // Bytes fed but not yet taken.
    size_t pendingBytes() const { return mPending.size(); }

private:
    std::string mPending;
};

}  // namespace oxa_sim
