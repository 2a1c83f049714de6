#include "Faults.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <sim/DevicePaths.h>

#include "IOrvexaService.h"
#include "LogLines.h"
#include "RawPeer.h"
#include "Wire.h"

using namespace android;
using android::base::unique_fd;

namespace oxa_stress {

// Inside the namespace, so that it hides the platform's milliseconds() of <utils/Timers.h>.
using std::chrono::milliseconds;

namespace {

constexpr const char* kNode = oxa_sim::kEventNode;
constexpr char kSavedNode[] = "d/kel/hal/.event_notify.saved";
constexpr char kDeadFifo[] = "d/kel/hal/.event_notify.unread";
constexpr int kTwoWayDumps = 20;
constexpr int kUnreadConnections = 20;
constexpr int kPipelinedPings = 400;
constexpr size_t kLongNameUnits = 100 * 1024;
constexpr int kLongNameSenders = 2;
// The longest foreground name the performance service reports.
constexpr size_t kPolledNameBytes = 4096;

std::string servicePath() {
    return std::string(getenv("OXA_BINDER_DIR")) + "/" + kOrvexaServiceName;
}

wire::Header pingHeader() {
    wire::Header h = {};
    h.magic = wire::kMagic;
    h.type = wire::kTransaction;
    h.code = IBinder::PING_TRANSACTION;
    h.payload = wire::kInline;
    return h;
}

void dumpRequest(Parcel* data, int fd) {
    data->writeFileDescriptor(fd);
    data->writeInt32(1);
    data->writeString16(String16("--version"));
}

}  // namespace

// A pipe whose write end is full and blocking: a dump that writes to it waits until the read
// end is closed.
bool fullPipe(unique_fd* readEnd, unique_fd* writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd->reset(fds[0]);
    writeEnd->reset(fds[1]);
    char block[4096] = {};
    while (write(fds[1], block, sizeof(block)) > 0) {
    }
    // Whatever room is left is less than a block; fill it byte by byte.
    while (write(fds[1], block, 1) > 0) {
    }
    return fcntl(fds[1], F_SETFL, 0) == 0;
}

void pause(const RunContext& ctx, milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!ctx.stop.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(5));
    }
}

void FaultInjector::runTable() {
    if (mStalls) {
        dumpUnread(true, 1);
        dumpUnread(false, kTwoWayDumps);
        fifoNode();
        unreadReplies();
        stderrFull();
        if (mCtx.hostTerminal >= 0) terminalStopped();
    }
    longNames();
    newlineNames();
    malformed();
}

// While the fault holds, a watcher probes the host, pings it, and probes again shortly before
// the release: each must be answered while the fault still holds, and the second probe must
// show more events handled than the first.
void FaultInjector::stall(const char* name, const std::function<bool()>& begin,
                          const std::function<void()>& end, milliseconds hold) {
    const Timing& t = mCtx.timing;
    if (!begin()) {
        mCtx.checks.check(std::string("fault could be injected: ") + name, false, strerror(errno));
        end();  // undoes whatever part was made
        return;
    }
    mCtx.checks.fault(name);
    const auto released = std::chrono::steady_clock::now() + (hold.count() > 0 ? hold : t.hold);
    struct Seen {
        std::atomic<bool> pinged{false};
        std::atomic<bool> probedTwice{false};
        int64_t first = -1;
        int64_t second = -1;
    };
    auto seen = std::make_shared<Seen>();
    std::this_thread::sleep_for(t.settle);
    std::thread watcher([this, seen, released] {
        ProbeReply a, b;
        mCtx.link.ping();
        seen->pinged = true;
        if (mCtx.link.probe(kProbeLook, &a)) seen->first = a.recorded;
        std::this_thread::sleep_until(released - mCtx.timing.settle);
        if (mCtx.link.probe(kProbeLook, &b)) seen->second = b.recorded;
        seen->probedTwice = true;
    });
    std::this_thread::sleep_until(released);
    const bool pinged = seen->pinged.load();
    const bool probedTwice = seen->probedTwice.load();
    end();
    watcher.join();
    mCtx.checks.check(std::string("stall: a ping is answered while ") + name + " holds", pinged);
    mCtx.checks.check(std::string("stall: events are handled while ") + name + " holds",
                      probedTwice && seen->second > seen->first,
                      probedTwice ? "handled " + std::to_string(seen->first) + " then " +
                                            std::to_string(seen->second)
                                  : "the probe was not answered before the release");
}

void FaultInjector::dumpUnread(bool oneway, int count) {
    std::vector<unique_fd> readEnds(static_cast<size_t>(count));
    std::vector<std::thread> senders;
    const char* name = oneway ? "dump with an unread pipe, one-way"
                              : "dumps with unread pipes, two-way from 20 threads";
    stall(
            name,
            [&] {
                for (int i = 0; i < count; ++i) {
                    unique_fd writeEnd;
                    if (!fullPipe(&readEnds[size_t(i)], &writeEnd)) return false;
                    if (oneway) {
                        if (!sendOnewayDump(writeEnd.get())) return false;
                        awaitOnewayDump();
                        continue;
                    }
                    senders.emplace_back([this,
                                          fd = std::make_shared<unique_fd>(std::move(writeEnd))] {
                        Parcel data, reply;
                        dumpRequest(&data, fd->get());
                        mCtx.link.binder()->transact(IBinder::DUMP_TRANSACTION, data, &reply, 0);
                    });
                }
                return true;
            },
            [&] {
                for (unique_fd& r : readEnds) r.reset();
                for (std::thread& s : senders) s.join();
            });
}

// The reporters keep the one-way space full, so the dump is sent again until it is taken.
bool FaultInjector::sendOnewayDump(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + mCtx.timing.patience;
    while (std::chrono::steady_clock::now() < deadline) {
        Parcel data, reply;
        dumpRequest(&data, fd);
        if (mCtx.link.binder()->transact(IBinder::DUMP_TRANSACTION, data, &reply,
                                         IBinder::FLAG_ONEWAY) == NO_ERROR) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    errno = EAGAIN;
    return false;
}

// The one-way dump holds once the service has taken it from the queue and is answering it;
// the queue is full of events, so that can take a while.
void FaultInjector::awaitOnewayDump() {
    const auto deadline = std::chrono::steady_clock::now() + mCtx.timing.patience;
    ProbeReply p;
    while (std::chrono::steady_clock::now() < deadline) {
        if (mCtx.link.probe(kProbeLook, &p) && p.onewayDumpsRunning > 0) return;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

void FaultInjector::fifoNode() {
    const std::string node = mCtx.env.device(kNode);
    const std::string saved = mCtx.env.device(kSavedNode);
    const std::string dead = mCtx.env.device(kDeadFifo);
    const std::string swap = dead + ".swap";
    unique_fd reader;
    bool swapped = false;
    stall(
            "the driver node a FIFO with no reader",
            [&] {
                unlink(saved.c_str());
                unlink(dead.c_str());
                unlink(swap.c_str());
                if (link(node.c_str(), saved.c_str()) != 0 || mkfifo(dead.c_str(), 0600) != 0 ||
                    link(dead.c_str(), swap.c_str()) != 0) {
                    return false;
                }
                // A verdict forced away from the last one makes the service write while the
                // node is dead. The probe comes first: it waits for a notification in progress,
                // which may wait for ever on the dead node.
                std::lock_guard<std::mutex> lock(mCtx.verdictLock);
                ProbeReply now;
                if (!mCtx.link.probe(kProbeLook, &now)) return false;
                ++mCtx.nodeFaultEpoch;
                swapped = true;
                if (rename(swap.c_str(), node.c_str()) != 0) return false;
                mCtx.link.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {1 - now.lastMode});
                return true;
            },
            [&] {
                if (!swapped) return;
                if (rename(saved.c_str(), node.c_str()) != 0) {
                    (void)fprintf(stderr, "stress: cannot put the event node back: %s\n",
                                  strerror(errno));
                }
                // A writer still waiting in open() on the dead FIFO gets its reader now, and
                // what it writes there is drained and dropped.
                reader.reset(open(dead.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                char buf[256];
                for (int i = 0; i < 20 && reader.ok(); ++i) {
                    struct pollfd p = {reader.get(), POLLIN, 0};
                    if (poll(&p, 1, 10) > 0 && read(reader.get(), buf, sizeof(buf)) > 0) {
                        mCtx.checks.fault("commands written into the dead FIFO");
                    }
                }
                unlink(dead.c_str());
                {
                    std::lock_guard<std::mutex> lock(mCtx.verdictLock);
                    mCtx.link.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {-1});
                }
                ++mCtx.nodeFaultEpoch;
            });
}

void FaultInjector::unreadReplies() {
    std::vector<unique_fd> connections;
    stall(
            "20 connections pipelining 400 pings, replies unread",
            [&] {
                for (int c = 0; c < kUnreadConnections; ++c) {
                    unique_fd fd = oxa_test::rawConnect(servicePath());
                    if (!fd.ok()) return false;
                    connections.push_back(std::move(fd));
                }
                // The service reads a connection's calls as it answers them, so the pings are
                // pushed until every connection has sent its share or is full.
                const wire::Header h = pingHeader();
                std::vector<int> sent(connections.size(), 0);
                const auto until = std::chrono::steady_clock::now() + mCtx.timing.settle * 2;
                bool more = true;
                while (more && std::chrono::steady_clock::now() < until) {
                    more = false;
                    for (size_t c = 0; c < connections.size(); ++c) {
                        while (sent[c] < kPipelinedPings &&
                               send(connections[c].get(), &h, sizeof(h),
                                    MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(sizeof(h))) {
                            ++sent[c];
                        }
                        more = more || sent[c] < kPipelinedPings;
                    }
                    std::this_thread::sleep_for(milliseconds(1));
                }
                for (int n : sent) mCtx.checks.fault("pings pipelined and never read", uint64_t(n));
                return true;
            },
            [&] { connections.clear(); });
}

void FaultInjector::stderrFull() {
    stall(
            mCtx.hostTerminal >= 0 ? "the host's stderr a terminal nobody reads"
                                   : "the host's stderr a pipe nobody reads",
            [&] {
                mCtx.log.pause();
                return true;
            },
            [&] { mCtx.log.resume(); });
}

// Output to the terminal stopped, as Ctrl-S stops it: a write there waits until it is started
// again, however much room the terminal has.
void FaultInjector::terminalStopped() {
    stall(
            "the host's stderr a terminal stopped by Ctrl-S",
            [&] { return tcflow(mCtx.hostTerminal, TCOOFF) == 0; },
            [&] { tcflow(mCtx.hostTerminal, TCOON); });
}

// Distinct long names while the reporters' audio tracks come and go: names that leave the
// foreground with tracks alive enter the launch memory. Two threads tell the service 100 KB
// names; one more changes the package that the sampling thread polls.
void FaultInjector::longNames() {
    const auto end = std::chrono::steady_clock::now() + mCtx.timing.names;
    std::atomic<uint64_t> sent(0);
    std::vector<std::thread> senders;
    senders.reserve(kLongNameSenders);
    for (int s = 0; s < kLongNameSenders; ++s) {
        senders.emplace_back([&, s] {
            std::u16string text(kLongNameUnits, u'a');
            for (uint64_t n = 0; std::chrono::steady_clock::now() < end && !mCtx.stop; ++n) {
                const std::string tag =
                        "com.stress.long." + std::to_string(s) + "." + std::to_string(n) + ".";
                for (size_t i = 0; i < tag.size(); ++i) text[i] = char16_t(tag[i]);
                mCtx.link.callName(IOrvexaService::NOTIFY_FOREGROUND_CHANGED,
                                   String16(text.data(), text.size()));
                ++sent;
            }
        });
    }
    // The foreground the sampling thread reads: names as long as the performance service
    // reports, each held until the reporters' audio tracks have come in under it.
    std::atomic<uint64_t> polled(0);
    mCtx.foregroundHeld = true;
    senders.emplace_back([&] {
        std::string text(kPolledNameBytes, 'p');
        for (uint64_t n = 0; std::chrono::steady_clock::now() < end && !mCtx.stop; ++n) {
            const std::string tag = "com.stress.polled." + std::to_string(n) + ".";
            text.replace(0, tag.size(), tag);
            mCtx.env.writeFile(oxa_sim::kForegroundPackage, text + "\n");
            ++polled;
            std::this_thread::sleep_for(milliseconds(3));
        }
    });
    for (std::thread& t : senders) t.join();
    mCtx.foregroundHeld = false;
    mCtx.checks.fault("distinct 100 KB foreground names", sent.load());
    mCtx.checks.fault("distinct 4 KB foreground packages polled", polled.load());
    mLongNameBytes += polled.load() * kPolledNameBytes * sizeof(char16_t);
    mLongNameBytes += sent.load() * kLongNameUnits * sizeof(char16_t);
}

void FaultInjector::newlineNames() {
    const std::string forged =
            std::string("\n01-01 00:00:00.000     1     1 E ") + OXA_LOG_TAG + ": " + kForgedText;
    mCtx.link.callName(IOrvexaService::NOTIFY_FOREGROUND_CHANGED,
                       String16(("com.stress.newline" + forged).c_str()));
    FILE* out = tmpfile();
    if (out != nullptr) {
        mCtx.link.dump(fileno(out), {String16(("--version" + forged).c_str())});
        (void)fclose(out);
    }
    mCtx.checks.fault("a foreground name and a dump argument with a forged line", 2);
}

void FaultInjector::malformed() {
    mCtx.log.watchPid(mProber.pid());
    const uint64_t before = mCtx.log.watchedPidLines();
    const uint64_t droppedBefore = mCtx.log.droppedLines();
    mProber.go();
    std::string text;
    ProberReport report;
    const bool reported = mProber.stop(&text, mCtx.timing.patience +
                                                      milliseconds(oxa_test::kServerCloseWaitMs)) &&
                          parseProberReport(text, &report);
    if (!mCtx.checks.check("the prober reported", reported, text)) return;
    mCtx.checks.fault("malformed messages", uint64_t(report.rows));
    mCtx.checks.fault("events that end after their token", uint64_t(report.truncatedEvents));
    for (int i = 0; i < report.rows; ++i) {
        mCtx.checks.check("a malformed message closes its connection", i < report.closed,
                          "left open: " + report.open);
    }
    // Each dropped connection says so in the log, with the peer's pid. The log drops a line
    // rather than wait for a full stderr, and its next line that gets out tells how many it
    // dropped: a dropped connection is accounted for by its line, or by a notice of lines
    // dropped meanwhile. A server that drops connections silently is caught in every round
    // whose log lost nothing.
    const uint64_t wanted = before + uint64_t(report.closed);
    const auto covered = [&] {
        return mCtx.log.watchedPidLines() + (mCtx.log.droppedLines() - droppedBefore);
    };
    const auto deadline = std::chrono::steady_clock::now() + mCtx.timing.logWait;
    while (covered() < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const uint64_t logged = mCtx.log.watchedPidLines() - before;
    const uint64_t dropped = mCtx.log.droppedLines() - droppedBefore;
    mLoggedDrops += std::min(logged, uint64_t(report.closed));
    mUnseenDrops += uint64_t(report.closed) - std::min(logged, uint64_t(report.closed));
    for (int i = 0; i < report.closed; ++i) {
        mCtx.checks.check("a dropped connection is logged, or lines dropped meanwhile are told",
                          uint64_t(i) < logged + dropped,
                          std::to_string(logged) + " of " + std::to_string(report.closed) +
                                  " dropped connections logged, " + std::to_string(dropped) +
                                  " lines told dropped meanwhile");
    }
    mCtx.checks.check("the service answers after malformed messages", mCtx.link.ping() == NO_ERROR);
}

namespace {

struct BadMessage {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
};

std::vector<uint8_t> withHeader(wire::Header h, size_t trailing) {
    std::vector<uint8_t> bytes(sizeof(h) + trailing, 0);
    memcpy(bytes.data(), &h, sizeof(h));
    return bytes;
}

const BadMessage kBadMessages[] = {
        {"zero-length record", [] { return std::vector<uint8_t>(); }},
        {"garbage", [] { return std::vector<uint8_t>(48, 0x5a); }},
        {"shorter than a header", [] { return std::vector<uint8_t>(7, 1); }},
        {"length does not match the header",
         [] {
             wire::Header h = pingHeader();
             h.dataSize = 64;
             return withHeader(h, 8);
         }},
        {"a reply where a call belongs",
         [] {
             wire::Header h = pingHeader();
             h.type = wire::kReply;
             return withHeader(h, 0);
         }},
        {"claims 2 GB",
         [] {
             wire::Header h = pingHeader();
             h.dataSize = 0x80000000u;
             return withHeader(h, 0);
         }},
};

}  // namespace

StressChild::Body proberBody() {
    return [](int commandFd) {
        ProberReport report;
        for (const BadMessage& m : kBadMessages) {
            const unique_fd fd = oxa_test::rawConnect(servicePath());
            ++report.rows;
            if (fd.ok() && oxa_test::sendRaw(fd.get(), m.bytes()) &&
                oxa_test::closedByServer(fd.get())) {
                ++report.closed;
            } else {
                report.open += std::string(report.open.empty() ? "" : ", ") + m.what;
            }
        }
        const sp<IBinder> service =
                defaultServiceManager()->checkService(String16(kOrvexaServiceName));
        if (service != nullptr) {
            Parcel data, reply;
            data.writeInterfaceToken(IOrvexaService::descriptor);
            if (service->transact(IOrvexaService::SEND_APP_INFO, data, &reply,
                                  IBinder::FLAG_ONEWAY) == NO_ERROR) {
                ++report.truncatedEvents;
            }
        }
        while (!stopRequested(commandFd)) usleep(1000);
        std::ostringstream out;
        out << "rows " << report.rows << "\nclosed " << report.closed << "\ntruncated "
            << report.truncatedEvents << "\nopen " << report.open << "\n";
        return out.str();
    };
}

bool parseProberReport(const std::string& text, ProberReport* report) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word >> report->rows >> word >> report->closed >> word >> report->truncatedEvents >>
          word)) {
        return false;
    }
    std::getline(in >> std::ws, report->open);
    return true;
}

}  // namespace oxa_stress
