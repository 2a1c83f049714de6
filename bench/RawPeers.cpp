// The bare baselines: what the kernel's SOCK_SEQPACKET sockets cost with nothing on top.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <thread>
#include <vector>

#include "FloorWork.h"
#include "Roles.h"

namespace oxa_bench {

namespace {

// Runs the child-process side of the bare measurements: receivers, flooding, burst and paced
// senders, an echo, a pinger and two chains over sockets handed to them, and a listener that binds
// its own path. Parent and children meet in the Shared block: a receiving role raises hostReady
// once it can take messages, flooding senders raise peersReady and wait for go, and counts,
// samples or arrivals are left there for the parent to read. Flooding senders run until stop is
// set, while the others follow a plan, a count or the life of their socket. A non-zero return
// marks a failed run.
constexpr size_t kNodeCommandSize = 5;  // "oxa 1" or "oxa 0", no line end

// A SOCK_SEQPACKET message goes as one unit, so a short count is a failure and the rest is not
// sent on. EINTR means nothing was sent, so the call is repeated. MSG_NOSIGNAL turns a closed peer
// into an EPIPE error instead of a signal that would kill the process.
bool sendWhole(int fd, const char* data, size_t size) {
    for (;;) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n == ssize_t(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        (void)fprintf(stderr, "raw sender: send: %s\n", n < 0 ? strerror(errno) : "short");
        return false;
    }
}

// One write of a whole log line to stderr; a line that does not go at once is dropped, as
// the log drops it.
void writeLine(const std::string& line) {
    // Both outcomes end alike, so a caller cannot learn whether the line was written.
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

// A write to a pipe then fails rather than wait for the reader; a regular file and /dev/null
// never wait anyway.
void makeStderrNonBlocking() {
    // The current flags are read first so that others, such as O_APPEND, survive. O_NONBLOCK
    // belongs to the open file description, so it also holds for a process that shares this
    // stderr.
    const int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags >= 0) fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// The main thread drains the sockets, the control handler publishes the process's usage on
// request, and a detached thread answers pings if echoFd is not negative. There is no normal end:
// it returns only when epoll fails.
int rawReceiverMain(Shared* shared, Control* control, const std::vector<int>& fds, PerEvent work,
                    int echoFd) {
    const int32_t pid = int32_t(getpid());
    const std::string line = work == PerEvent::kLineOnce ? hostEventLine(pid) : "";
    if (echoFd >= 0) std::thread([echoFd] { rawEchoMain(echoFd); }).detach();
    control->serve([shared](char) {
        uint64_t cpu, switches;
        ownUsage(&cpu, &switches);
        shared->cpuNs = cpu;
        shared->contextSwitches = switches;
    });
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : fds) {
        struct epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            (void)fprintf(stderr, "raw receiver: epoll_ctl: %s\n", strerror(errno));
            return 1;
        }
    }
    // Raised after every socket is registered. A message sent earlier is not lost, as it waits in
    // its socket and epoll reports it on the first wait.
    shared->hostReady = 1;
    char buffer[4096];
    struct epoll_event ready[kMaxPeers];
    for (;;) {
        const int n = epoll_wait(epoll, ready, int(kMaxPeers), -1);
        // After EINTR n is -1, so the loop below runs zero times and the wait starts again.
        if (n < 0 && errno != EINTR) {
            (void)fprintf(stderr, "raw receiver: epoll_wait: %s\n", strerror(errno));
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            // Drains each ready socket, as a receiver that keeps up does.
            while (recv(ready[i].data.fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
                // The work sits inside the drain and before the count, so it slows the draining,
                // and a counted event has had its work done.
                if (work == PerEvent::kLineOnce) writeLine(line);
                if (work == PerEvent::kHostWork) hostEventWork(pid);
                shared->handled.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

// On a full socket the send sleeps, so the receiver's pace limits this sender. The stop flag is
// seen only between sends.
int rawFloodSenderMain(Shared* shared, int fd, size_t slot, size_t size) {
    std::vector<char> message(size, 'm');
    shared->peersReady.fetch_add(1);
    waitUntil(shared, &Shared::go);
    uint64_t sent = 0;
    while (shared->stop.load(std::memory_order_relaxed) == 0) {
        if (!sendWhole(fd, message.data(), size)) return 1;
        ++sent;
        // Publishes every 256th message to keep shared writes rare: after 700 messages the slot
        // reads 512, until the store after the loop sets the exact total.
        if ((sent & 0xff) == 0) shared->sent[slot].store(sent, std::memory_order_relaxed);
    }
    shared->sent[slot] = sent;
    return 0;
}

int rawRefusedSenderMain(Shared* shared, int fd, size_t slot, size_t size, LineForm form) {
    const std::string callLine = reporterCallLine();
    const std::string failureLine = reporterFailureLine();
    std::vector<char> message(size, 'm');
    makeStderrNonBlocking();
    shared->peersReady.fetch_add(1);
    waitUntil(shared, &Shared::go);
    uint64_t sent = 0;
    while (shared->stop.load(std::memory_order_relaxed) == 0) {
        if (form == LineForm::kEachLine) {
            reporterCallWork(int32_t(sent));
        } else {
            writeLine(callLine);
        }
        // MSG_DONTWAIT covers this one call, whatever the socket's own mode. EAGAIN is the
        // expected refusal; any other error or a short send ends the run.
        const ssize_t n = send(fd, message.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            if (form == LineForm::kEachLine) {
                reporterFailureWork();
            } else {
                writeLine(failureLine);
            }
        } else if (n != ssize_t(size)) {
            (void)fprintf(stderr, "refused sender: send: %s\n", n < 0 ? strerror(errno) : "short");
            return 1;
        }
        // Refused attempts count too: 300 accepted and 200 refused give 500, the offered load and
        // not the delivered one.
        ++sent;
        if ((sent & 0xff) == 0) shared->sent[slot].store(sent, std::memory_order_relaxed);
    }
    shared->sent[slot] = sent;
    return 0;
}

int rawLoggedBurstSenderMain(Shared* shared, int fd, BurstPlan plan, size_t size, LineForm form) {
    std::vector<char> message(size, 'm');
    const std::string line = reporterCallLine();
    makeStderrNonBlocking();
    // The line and the send share one callback, so timedBursts sees them as a single call.
    return timedBursts(shared, plan, 0,
                       [&](int i) {
                           if (form == LineForm::kEachLine) {
                               reporterCallWork(i);
                           } else {
                               writeLine(line);
                           }
                           return sendWhole(fd, message.data(), size);
                       })
                   ? 0
                   : 1;
}

int rawBurstSenderMain(Shared* shared, int fd, BurstPlan plan, size_t size) {
    std::vector<char> message(size, 'm');
    return timedBursts(shared, plan, 0, [&](int) { return sendWhole(fd, message.data(), size); })
                   ? 0
                   : 1;
}

int rawPacedSenderMain(Shared* shared, int fd, PacedPlan plan, size_t size) {
    std::vector<char> message(size, 'm');
    return pacedCalls(shared, plan, [&](uint32_t) { return sendWhole(fd, message.data(), size); })
                   ? 0
                   : 1;
}

// Returns 0 when the peer closes and 1 on an error. A message over 256 bytes would come back cut
// to that size.
int rawEchoMain(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return n == 0 ? 0 : 1;
        if (!sendWhole(fd, buffer, size_t(n))) return 1;
    }
}

// The first hop is the socket, the second a pipe to another thread, which stamps the arrival. One
// byte is handed over per message and read singly, so arrivals stay one per message, in order,
// even when bytes queue up.
int rawChainMain(Shared* shared, int fd) {
    int handover[2];
    if (pipe2(handover, O_CLOEXEC) != 0) return 1;
    std::thread([shared, in = handover[0]] {
        char byte;
        while (read(in, &byte, 1) == 1) addArrival(shared);
    }).detach();
    shared->hostReady = 1;
    char buffer[4096];
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
        if (write(handover[1], buffer, 1) != 1) return 1;
    }
    return 0;
}

int rawNodeChainMain(Shared* shared, int fd, const std::string& nodePath) {
    // mkfifo fails if the path already exists, so whatever is there goes first.
    unlink(nodePath.c_str());
    if (mkfifo(nodePath.c_str(), 0600) != 0) return 1;
    // Held open for reading and writing, as the simulated node holds its FIFO.
    const int node = open(nodePath.c_str(), O_RDWR | O_CLOEXEC);
    if (node < 0) return 1;
    // Because this process holds a write end itself, the read does not see end of file when a
    // command's writer closes.
    std::thread([shared, node] {
        char commands[4096];
        for (;;) {
            // One read may take several queued commands: 15 bytes give three arrivals, stamped
            // almost together.
            const ssize_t n = read(node, commands, sizeof(commands));
            if (n <= 0) return;
            // Each command is kNodeCommandSize bytes; the stamp is the arrival of the read.
            for (ssize_t i = 0; i < n / ssize_t(kNodeCommandSize); ++i) addArrival(shared);
        }
    }).detach();
    shared->hostReady = 1;
    const int32_t pid = int32_t(getpid());
    char buffer[4096];
    for (uint64_t i = 0; recv(fd, buffer, sizeof(buffer), 0) > 0; ++i) {
        // Done before the command is written, so its cost is part of the measured latency.
        hostEventWork(pid);
        // One command per open, then the node's times set to now, as the service writes it.
        const int out = open(nodePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (out < 0) return 1;
        // Message 0 writes "oxa 1" and message 1 "oxa 0", the same alternation eventToNode expects
        // of the service.
        const char* command = i % 2 == 0 ? "oxa 1" : "oxa 0";
        // The result is checked only after the close, so the descriptor is released on failure
        // too. A full FIFO fails here rather than waits.
        const bool written = write(out, command, kNodeCommandSize) == ssize_t(kNodeCommandSize);
        close(out);
        utime(nodePath.c_str(), nullptr);
        if (!written) return 1;
    }
    return 0;
}

int rawStampedSenderMain(Shared* shared, int fd, PacedPlan plan, size_t size) {
    std::vector<char> message(size, 'm');
    return pacedCalls(shared, plan,
                      [&](uint32_t) {
                          // Stamped before the send, so the latency includes the send itself. The
                          // parent subtracts sample i from arrival i, so each message needs
                          // exactly one sample.
                          addSample(shared, realtimeUs());
                          return sendWhole(fd, message.data(), size);
                      })
                   ? 0
                   : 1;
}

// Serves one connection at a time: the next waits in the backlog until the current peer closes or
// its recv fails.
int rawListenerMain(Shared* shared, const std::string& path) {
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the copy below includes.
    if (listener < 0 || path.size() >= sizeof(address.sun_path)) return 1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 16) != 0) {
        (void)fprintf(stderr, "raw listener: %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    // Set after listen, so a peer that waits for it can connect at once.
    shared->hostReady = 1;
    char buffer[4096];
    for (;;) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        while (recv(connection, buffer, sizeof(buffer), 0) > 0) {
            shared->handled.fetch_add(1, std::memory_order_relaxed);
        }
        close(connection);
    }
}

int rawPingMain(Shared* shared, int fd, int count) {
    char request[16] = "ping";
    char reply[256];
    constexpr int kWarmUp = 200;
    // Negative rounds are the warm-up: a count of 1000 makes 1200 round trips and 1000 samples.
    for (int i = -kWarmUp; i < count; ++i) {
        const uint64_t start = monotonicNs();
        // Only one request is in flight at a time, so the reply received belongs to the request
        // just sent.
        if (!sendWhole(fd, request, sizeof(request)) || recv(fd, reply, sizeof(reply), 0) <= 0) {
            (void)fprintf(stderr, "raw ping: %s\n", strerror(errno));
            return 1;
        }
        // Samples are in nanoseconds; the ping measurements scale them by 1e-3 to microseconds.
        if (i >= 0) addSample(shared, int64_t(monotonicNs() - start));
    }
    return 0;
}

}  // namespace oxa_bench
