#include "GreedyPeers.h"

#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <log/log_sink.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "AppInfo.h"
#include "Dumper.h"
#include "Faults.h"
#include "IOrvexaService.h"
#include "ProcFiles.h"
#include "RawPeer.h"
#include "Reporters.h"
#include "Sanitizers.h"
#include "SceneKnowledgeProvider.h"
#include "StressProtocol.h"
#include "TestEnv.h"
#include "Wire.h"

using namespace android;
using android::base::unique_fd;

namespace oxa_stress {

// Inside the namespace, so that it hides the platform's milliseconds() of <utils/Timers.h>.
using std::chrono::milliseconds;

namespace {

struct PeerName {
    const char* name;
    unsigned peer;
};
constexpr PeerName kPeerNames[] = {
        {"dump-hog", kDumpHog},
        {"descriptor-hog", kDescriptorHog},
        {"unread-replies", kUnreadRepliesHog},
        {"backlog-flood", kBacklogFlood},
        {"sigpipe", kSigpipeReporter},
};

// How long each greedy peer holds: long enough for a hog to take all it can (a stalled dump
// takes the service's 2 s budget) and for the witness to dump many times meanwhile.
constexpr milliseconds kGreedyHold(5000);
// The service's promise: another peer's dump is answered within a second. Under a sanitizer,
// on two cores shared with a dozen busy processes, the dump's own work and every wake-up are
// slower by about the sanitizer's factor, so the second is stretched by it.
constexpr milliseconds kDumpPromise(1000);
constexpr int kSanitizerSlowdown = 4;
constexpr milliseconds kDumpBound = kDumpPromise * (kSanitized ? kSanitizerSlowdown : 1);
// How many times the timing's patience the witness's last dump may take to come back.
constexpr int kWitnessPatience = 6;
// The witness dumps this often.
constexpr int kWitnessPauseMs = 50;

// The dump hog: threads, each with one dump waiting at a time (more than the service's room
// for dumps, running and waiting), and the least time between two dumps of one thread.
constexpr int kDumpHogThreads = 16;
constexpr milliseconds kDumpHogSpacing(400);
// The descriptor hog opens at most this many connections, its own limit raised to fit them.
constexpr long kMostHogConnections = 4096;
// Unread replies: connections, and pings pipelined on each.
constexpr int kUnreadConnections = 256;
constexpr int kPipelinedPings = 2000;
// What the kernel may hold of unread replies for one such connection: a few replies. A ping's
// reply is a header of 32 bytes; a host that goes on answering a connection whose replies are
// unread fills its socket's send buffer, hundreds of replies.
constexpr uint64_t kUnreadReplyBytesPerConnection = 16 * sizeof(wire::Header);
// The backlog flood's processes.
constexpr int kFloodProcesses = 6;
// Events the SIGPIPE reporter sends.
constexpr int kSigpipeEvents = 200;

int64_t nowMs() {
    return std::chrono::duration_cast<milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

std::string servicePath() {
    return std::string(getenv("OXA_BINDER_DIR")) + "/" + kOrvexaServiceName;
}

// A connection that never waits: a full backlog fails it with EAGAIN.
unique_fd connectNow(const std::string& path) { return oxa_test::rawConnect(path, SOCK_NONBLOCK); }

long meminfoKb(const char* key) { return long(oxa_test::fileField("/proc/meminfo", key)); }

std::string words(std::initializer_list<uint64_t> values) {
    std::string text;
    for (uint64_t v : values) text += std::to_string(v) + " ";
    return text + "\n";
}

std::vector<uint64_t> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint64_t> values;
    for (uint64_t v; in >> v;) values.push_back(v);
    return values;
}

// Dumps into a temporary file, from its own connection made before the round, and looks the
// service up afresh after each: one line per dump.
StressChild::Body witnessBody() {
    return [](int commandFd) {
        const sp<IBinder> service =
                defaultServiceManager()->checkService(String16(kOrvexaServiceName));
        Vector<String16> args;
        args.add(String16("--version"));
        std::ostringstream out;
        while (!stopRequested(commandFd)) {
            const int64_t start = nowMs();
            status_t err = UNKNOWN_ERROR;
            const std::string text = service == nullptr ? "" : oxa_test::captureFd([&](int fd) {
                err = service->dump(fd, args);
            });
            const int64_t took = nowMs() - start;
            const bool found =
                    defaultServiceManager()->checkService(String16(kOrvexaServiceName)) != nullptr;
            out << start << " " << took << " " << err << " "
                << (wellFormedDump(text) && text.find("WEXL version: ") != std::string::npos) << " "
                << found << "\n";
            struct pollfd p = {commandFd, POLLIN, 0};
            poll(&p, 1, kWitnessPauseMs);
        }
        return out.str();
    };
}

// Two-way dumps into full pipes it never reads, from many threads. The read ends are kept
// where the stop can close them all: the service's writes then fail, and the threads' dumps
// come back at once rather than each at the end of its budget.
StressChild::Body dumpHogBody() {
    return [](int commandFd) {
        const sp<IBinder> service =
                defaultServiceManager()->checkService(String16(kOrvexaServiceName));
        std::mutex heldLock;
        bool stop = false;
        std::vector<unique_fd> held(kDumpHogThreads);
        std::atomic<uint64_t> sent(0), refused(0);
        std::vector<std::thread> threads;
        for (size_t t = 0; service != nullptr && t < held.size(); ++t) {
            threads.emplace_back([&, t] {
                for (;;) {
                    const auto next = std::chrono::steady_clock::now() + kDumpHogSpacing;
                    unique_fd readEnd, writeEnd;
                    if (!fullPipe(&readEnd, &writeEnd)) break;
                    {
                        std::lock_guard<std::mutex> lock(heldLock);
                        if (stop) break;
                        held[t] = std::move(readEnd);
                    }
                    Parcel data, reply;
                    data.writeFileDescriptor(writeEnd.get());
                    data.writeInt32(1);
                    data.writeString16(String16("--version"));
                    ++sent;
                    if (service->transact(IBinder::DUMP_TRANSACTION, data, &reply, 0) ==
                        FAILED_TRANSACTION) {
                        ++refused;
                    }
                    {
                        std::lock_guard<std::mutex> lock(heldLock);
                        held[t].reset();
                    }
                    std::this_thread::sleep_until(next);
                }
            });
        }
        while (!stopRequested(commandFd)) usleep(10000);
        {
            std::lock_guard<std::mutex> lock(heldLock);
            stop = true;
            for (unique_fd& fd : held) fd.reset();
        }
        for (std::thread& t : threads) t.join();
        return words({sent.load(), refused.load()});
    };
}

// As many connections as it can open, up to kMostHogConnections: until its own descriptors
// run out, or the service's backlog stays full.
StressChild::Body descriptorHogBody() {
    return [](int commandFd) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            const rlim_t wanted = rlim_t(kMostHogConnections + 64);
            limit.rlim_cur =
                    limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        const std::string path = servicePath();
        std::vector<unique_fd> held;
        int lastError = 0;
        int fullTries = 0;
        while (!stopRequested(commandFd)) {
            if (long(held.size()) >= kMostHogConnections || lastError == EMFILE ||
                lastError == ENFILE) {
                usleep(10000);
                continue;
            }
            unique_fd fd = connectNow(path);
            if (fd.ok()) {
                held.push_back(std::move(fd));
                fullTries = 0;
                continue;
            }
            lastError = errno;
            // A full backlog empties as the service accepts; a service that accepts no more
            // leaves it full, and the hog holds what it has.
            if (lastError == EAGAIN && ++fullTries < 200) usleep(1000);
        }
        const uint64_t count = held.size();
        held.clear();
        return words({count, uint64_t(lastError)});
    };
}

// Connections that pipeline pings and never read: the replies wait in the kernel. At the
// stop, still holding, it measures what waits: the replies' bytes (SIOCINQ, which on a
// sequenced-packet socket sums the queue) and the calls the service has not read (SIOCOUTQ,
// the kernel memory they take).
StressChild::Body unreadRepliesBody() {
    return [](int commandFd) {
        const std::string path = servicePath();
        std::vector<unique_fd> connections;
        for (int c = 0; c < kUnreadConnections; ++c) {
            unique_fd fd = connectNow(path);
            if (!fd.ok()) break;
            connections.push_back(std::move(fd));
        }
        wire::Header h = {};
        h.magic = wire::kMagic;
        h.type = wire::kTransaction;
        h.code = IBinder::PING_TRANSACTION;
        h.payload = wire::kInline;
        std::vector<int> sent(connections.size(), 0);
        uint64_t pings = 0;
        while (!stopRequested(commandFd)) {
            for (size_t c = 0; c < connections.size(); ++c) {
                while (sent[c] < kPipelinedPings &&
                       send(connections[c].get(), &h, sizeof(h), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                               ssize_t(sizeof(h))) {
                    ++sent[c];
                    ++pings;
                }
            }
            usleep(20000);
        }
        uint64_t inq = 0, outq = 0, mostInq = 0;
        for (const unique_fd& fd : connections) {
            int n = 0;
            if (ioctl(fd.get(), SIOCINQ, &n) == 0 && n > 0) {
                inq += uint64_t(n);
                mostInq = std::max(mostInq, uint64_t(n));
            }
            if (ioctl(fd.get(), SIOCOUTQ, &n) == 0 && n > 0) outq += uint64_t(n);
        }
        return words({uint64_t(connections.size()), pings, inq, mostInq, outq});
    };
}

// Connects and closes in a loop, never waiting.
StressChild::Body floodBody() {
    return [](int commandFd) {
        const std::string path = servicePath();
        uint64_t connected = 0, refused = 0;
        for (uint64_t n = 0;; ++n) {
            if (n % 64 == 0 && stopRequested(commandFd)) break;
            if (connectNow(path).ok()) {
                ++connected;
            } else {
                ++refused;
            }
        }
        return words({connected, refused});
    };
}

// Counts the entry point's refusals; with OXA_LOG_STDERR set every line still goes to stderr.
void countRefusals(void* refused, int prio, const char*, const char* text) {
    if (prio == ANDROID_LOG_ERROR && strcmp(text, "Failed to do transact!") == 0) {
        ++*static_cast<uint64_t*>(refused);
    }
}

// A reporter as any process that calls the entry point may be: SIGPIPE at its default, and
// its stderr a pipe whose reader has gone. The library's log lines must not kill it. It tells
// how many events it sent and how many the entry point said were refused.
StressChild::Body sigpipeBody() {
    return [](int commandFd) {
        const int savedErr = dup(STDERR_FILENO);
        int fds[2];
        uint64_t sent = 0;
        uint64_t refused = 0;
        if (savedErr >= 0 && pipe2(fds, O_CLOEXEC) == 0) {
            close(fds[0]);
            dup2(fds[1], STDERR_FILENO);
            close(fds[1]);
            setenv("OXA_LOG_STDERR", "1", 1);
            oxa_log_set_sink(countRefusals, &refused);
            struct sigaction old = {};
            struct sigaction byDefault = {};
            byDefault.sa_handler = SIG_DFL;
            sigaction(SIGPIPE, &byDefault, &old);
            ALOGW("a reporter whose stderr has no reader");
            for (int i = 0; i < kSigpipeEvents; ++i) {
                SceneKnowledgeProvider_notifyChange(1, 1, i);
                ++sent;
            }
            oxa_log_set_sink(nullptr, nullptr);
            sigaction(SIGPIPE, &old, nullptr);
            dup2(savedErr, STDERR_FILENO);
        }
        if (savedErr >= 0) close(savedErr);
        while (!stopRequested(commandFd)) usleep(1000);
        return words({sent, refused});
    };
}

}  // namespace

bool parseGreedyPeers(const std::string& list, unsigned* peers) {
    *peers = 0;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        if (name == "all") {
            for (const PeerName& p : kPeerNames) *peers |= p.peer;
            continue;
        }
        if (name == "none") continue;
        const auto it = std::find_if(std::begin(kPeerNames), std::end(kPeerNames),
                                     [&](const PeerName& p) { return name == p.name; });
        if (it == std::end(kPeerNames)) return false;
        *peers |= it->peer;
    }
    return true;
}

std::string greedyPeerNames() {
    std::string names;
    for (const PeerName& p : kPeerNames) names += std::string(p.name) + ",";
    return names + "all,none";
}

GreedyPeers::GreedyPeers(unsigned peers) : mPeers(peers) {
    if (peers == 0) return;
    mWitness = std::make_unique<StressChild>(witnessBody());
    if (peers & kDumpHog) mDumpHog = std::make_unique<StressChild>(dumpHogBody());
    if (peers & kDescriptorHog) {
        mDescriptorHog = std::make_unique<StressChild>(descriptorHogBody());
    }
    if (peers & kUnreadRepliesHog) {
        mUnreadReplies = std::make_unique<StressChild>(unreadRepliesBody());
    }
    if (peers & kBacklogFlood) {
        for (int i = 0; i < kFloodProcesses; ++i) {
            mFlood.push_back(std::make_unique<StressChild>(floodBody()));
        }
    }
    if (peers & kSigpipeReporter) mSigpipe = std::make_unique<StressChild>(sigpipeBody());
}

GreedyPeers::~GreedyPeers() = default;

void GreedyPeers::runTable(RunContext& ctx, FaultInjector& faults) {
    if (mDumpHog) dumpHog(ctx, faults);
    if (mDescriptorHog && !ctx.stop.load()) descriptorHog(ctx, faults);
    if (mUnreadReplies && !ctx.stop.load()) unreadReplies(ctx, faults);
    if (!mFlood.empty() && !ctx.stop.load()) backlogFlood(ctx, faults);
    if (mSigpipe && !ctx.stop.load()) sigpipeReporter(ctx);
}

// The peer holds as a stall of the fault injector (a ping and the events must go on being
// answered), with the witness dumping throughout; its dumps are judged after the release.
template <typename Begin, typename End>
void GreedyPeers::hold(RunContext& ctx, FaultInjector& faults, const char* name, Begin begin,
                       End end) {
    std::vector<DumpSample> samples;
    bool witnessing = false;
    faults.stall(
            name,
            [&] {
                if (!begin()) return false;
                witnessing = startWitness(ctx);
                return true;
            },
            [&] {
                if (witnessing) samples = witnessRound(ctx);
                end();
            },
            kGreedyHold);
    if (witnessing) judgeDumps(ctx, name, samples, false);
}

// A witness whose dump has not come back by the end of a hold, in spite of the generous bound,
// is out of step with the driver: it is not asked again, and every later hold fails for it.
bool GreedyPeers::startWitness(RunContext& ctx) {
    if (!ctx.checks.check("the dump witness is back from its last dump", !mWitnessLost)) {
        return false;
    }
    mWitness->go();
    return true;
}

std::vector<GreedyPeers::DumpSample> GreedyPeers::witnessRound(RunContext& ctx) {
    std::vector<DumpSample> samples;
    std::string text;
    if (!ctx.checks.check("a greedy peer reported its round: the dump witness",
                          mWitness->stop(&text, ctx.timing.patience * kWitnessPatience),
                          text.substr(0, 200))) {
        mWitnessLost = true;
        return samples;
    }
    std::istringstream in(text);
    DumpSample s;
    int wellFormed = 0, found = 0;
    while (in >> s.startMs >> s.tookMs >> s.status >> wellFormed >> found) {
        s.wellFormed = wellFormed != 0;
        s.found = found != 0;
        samples.push_back(s);
    }
    return samples;
}

// "Another peer's dump succeeds within a second throughout" is judged over the whole hold,
// never by one sample: on two cores shared with a dozen busy processes, under a sanitizer, a
// single dump can be descheduled past any bound without the service denying anything. The
// peer counts as denied, and the check fails, when the service itself says no (a dump
// refused or failed: no timing makes that), when most of the witness's dumps took longer
// than the bound (a peer kept waiting behind a hog's stalled dumps is slow every time), or
// when no dump came back at all. One slow dump among fast ones is counted and printed, not
// failed. The bound is the promised second, stretched under a sanitizer (kDumpBound).
void GreedyPeers::judgeDumps(RunContext& ctx, const char* name,
                             const std::vector<DumpSample>& samples, bool backlog) {
    uint64_t fast = 0, slow = 0, failed = 0, missing = 0;
    int64_t slowest = 0;
    std::string firstFailure;
    for (const DumpSample& s : samples) {
        slowest = std::max(slowest, s.tookMs);
        if (s.status != NO_ERROR || !s.wellFormed) {
            if (failed == 0) {
                firstFailure = s.status != NO_ERROR ? ", the first " + statusName(s.status)
                                                    : ", the first with a bad text";
            }
            ++failed;
        } else if (s.tookMs > kDumpBound.count()) {
            ++slow;
        } else {
            ++fast;
        }
        if (!s.found) ++missing;
    }
    const bool denied = samples.empty() || failed > 0 || slow > fast;
    mDumps.samples += samples.size();
    mDumps.fast += fast;
    mDumps.slow += slow;
    mDumps.failed += failed;
    mDumps.slowestMs = std::max(mDumps.slowestMs, slowest);
    ++mDumps.holds;
    if (denied) ++mDumps.deniedHolds;
    ctx.checks.check(
            std::string("another peer's dump succeeds within a second while ") + name + " holds",
            !denied,
            std::to_string(samples.size()) + " dumps: " + std::to_string(fast) + " within " +
                    std::to_string(kDumpBound.count()) + " ms, " + std::to_string(slow) +
                    " slower, " + std::to_string(failed) + " refused or failed" + firstFailure +
                    "; the slowest " + std::to_string(slowest) + " ms");
    if (backlog) {
        mDumps.missing += missing;
        ctx.checks.check("a full accept backlog never reads as a missing service", missing == 0,
                         std::to_string(missing) + " of " + std::to_string(samples.size()) +
                                 " look-ups found no service");
    }
}

bool GreedyPeers::childReport(RunContext& ctx, StressChild& child, const char* what,
                              std::string* text) {
    return ctx.checks.check(std::string("a greedy peer reported its round: ") + what,
                            child.stop(text, ctx.timing.patience * 2), text->substr(0, 200));
}

void GreedyPeers::dumpHog(RunContext& ctx, FaultInjector& faults) {
    hold(
            ctx, faults, "a dump hog",
            [&] {
                mDumpHog->go();
                return true;
            },
            [&] {
                std::string text;
                if (!childReport(ctx, *mDumpHog, "the dump hog", &text)) return;
                const std::vector<uint64_t> v = numbers(text);
                if (v.size() >= 2) mHogDumps += v[0];
                ctx.checks.fault("dumps sent into full pipes by the dump hog",
                                 v.empty() ? 0 : v[0]);
            });
}

// The verdict forced while the descriptors are out is written when the service gets them
// back, or never: the node must end on it. While the hog holds, commands may not reach the
// node, which the node fault epoch tells the settings thread.
void GreedyPeers::descriptorHog(RunContext& ctx, FaultInjector& faults) {
    int32_t forced = -1;
    bool epochRaised = false;
    const pid_t hog = mDescriptorHog->pid();
    hold(
            ctx, faults, "a descriptor hog",
            [&] {
                {
                    std::lock_guard<std::mutex> lock(ctx.verdictLock);
                    ++ctx.nodeFaultEpoch;
                    epochRaised = true;
                }
                mDescriptorHog->go();
                // Opening is over when the hog's descriptors stop growing for a while.
                long last = -1;
                auto steadySince = std::chrono::steady_clock::now();
                oxa_test::waitFor(
                        [&] {
                            const long now = openDescriptors(hog);
                            if (now != last) {
                                last = now;
                                steadySince = std::chrono::steady_clock::now();
                            }
                            return now > 16 && std::chrono::steady_clock::now() - steadySince >
                                                       milliseconds(300);
                        },
                        ctx.timing.patience);
                mHogConnectionsMost = std::max(mHogConnectionsMost, last);
                mHostDescriptorsMost = std::max(mHostDescriptorsMost, openDescriptors(ctx.hostPid));
                std::lock_guard<std::mutex> lock(ctx.verdictLock);
                ProbeReply now;
                if (!ctx.link.probe(kProbeLook, &now)) return false;
                forced = now.lastMode == kModeGame ? kModeNonGame : kModeGame;
                ctx.link.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {forced});
                ++mVerdictsForced;
                return true;
            },
            [&] {
                std::string text;
                if (childReport(ctx, *mDescriptorHog, "the descriptor hog", &text)) {
                    const std::vector<uint64_t> v = numbers(text);
                    ctx.checks.fault("connections held by the descriptor hog",
                                     v.empty() ? 0 : v[0]);
                }
                if (!epochRaised) return;
                std::lock_guard<std::mutex> lock(ctx.verdictLock);
                if (forced >= 0) {
                    ProbeReply p;
                    const bool reached = oxa_test::waitFor(
                            [&] {
                                return ctx.link.probe(kProbeLook, &p) && p.lastMode == forced &&
                                       p.lastCommand == p.lastMode;
                            },
                            ctx.timing.patience);
                    if (reached) ++mVerdictsReached;
                    ctx.checks.check(
                            "the node ends on the last verdict after the descriptors come back",
                            reached,
                            "verdict " + std::to_string(p.lastMode) + " (forced " +
                                    std::to_string(forced) + "), node " +
                                    std::to_string(p.lastCommand) + " " +
                                    std::to_string(ctx.timing.patience.count()) +
                                    " ms after the release");
                    ctx.link.call(IOrvexaService::FAKE_CLASSIFICATION_RESULT, {-1});
                }
                ++ctx.nodeFaultEpoch;
            });
}

void GreedyPeers::unreadReplies(RunContext& ctx, FaultInjector& faults) {
    long slabBefore = -1;
    hold(
            ctx, faults, "256 connections pipelining pings, replies unread",
            [&] {
                slabBefore = meminfoKb("Slab");
                mUnreadReplies->go();
                return true;
            },
            [&] {
                const long slabHeld = meminfoKb("Slab");
                std::string text;
                if (!childReport(ctx, *mUnreadReplies, "the unread replies", &text)) return;
                const std::vector<uint64_t> v = numbers(text);
                if (v.size() < 5) return;
                const uint64_t connections = v[0], pings = v[1], inq = v[2], mostInq = v[3];
                const uint64_t outq = v[4];
                mUnreadConnections = std::max(mUnreadConnections, connections);
                mUnreadReplyBytesMost = std::max(mUnreadReplyBytesMost, inq);
                mUnsentCallBytesMost = std::max(mUnsentCallBytesMost, outq);
                if (slabBefore >= 0 && slabHeld >= 0) {
                    mSlabGrowthKbMost = std::max(mSlabGrowthKbMost, slabHeld - slabBefore);
                }
                ctx.checks.fault("pings pipelined by the unread-replies peer", pings);
                ctx.checks.check("kernel socket memory stays bounded: replies held unread",
                                 connections > 0 && mostInq <= kUnreadReplyBytesPerConnection,
                                 std::to_string(inq) + " bytes of replies unread on " +
                                         std::to_string(connections) + " connections, " +
                                         std::to_string(mostInq) + " on one (bound " +
                                         std::to_string(kUnreadReplyBytesPerConnection) + "); " +
                                         std::to_string(outq >> 10) + " KiB of calls unread");
            });
}

void GreedyPeers::backlogFlood(RunContext& ctx, FaultInjector& faults) {
    std::vector<DumpSample> samples;
    bool witnessing = false;
    faults.stall(
            "6 processes connecting and closing in a loop",
            [&] {
                for (auto& f : mFlood) f->go();
                witnessing = startWitness(ctx);
                return true;
            },
            [&] {
                if (witnessing) samples = witnessRound(ctx);
                for (auto& f : mFlood) {
                    std::string text;
                    if (!childReport(ctx, *f, "a backlog flood", &text)) continue;
                    const std::vector<uint64_t> v = numbers(text);
                    if (v.size() < 2) continue;
                    mFloodConnects += v[0];
                    mFloodRefused += v[1];
                }
            },
            kGreedyHold);
    if (witnessing) judgeDumps(ctx, "a backlog flood", samples, true);
}

void GreedyPeers::sigpipeReporter(RunContext& ctx) {
    ctx.checks.fault("a reporter whose stderr has no reader");
    mSigpipe->go();
    std::string text;
    if (childReport(ctx, *mSigpipe, "the reporter whose stderr has no reader", &text)) {
        const std::vector<uint64_t> v = numbers(text);
        if (v.size() >= 2) {
            mSigpipeEvents += v[0];
            mSigpipeDelivered += v[0] - std::min(v[0], v[1]);
        }
    }
}

void GreedyPeers::finish(Checks& checks) {
    std::vector<StressChild*> children = {mWitness.get(), mDumpHog.get(), mDescriptorHog.get(),
                                          mUnreadReplies.get(), mSigpipe.get()};
    for (auto& f : mFlood) children.push_back(f.get());
    for (StressChild* child : children) {
        if (child == nullptr) continue;
        std::string err;
        const int code = child->finish(&err);
        checkExit(checks, *child, code, err);
    }
}

std::string GreedyPeers::summary() const {
    if (mPeers == 0) return "";
    std::string text = oxa_test::format(
            "greedy peers: another peer's dumps %llu, within %lld ms %llu, slower %llu, refused "
            "or failed %llu, the slowest %lld ms; holds %llu, denied in %llu\n",
            (unsigned long long)mDumps.samples, (long long)kDumpBound.count(),
            (unsigned long long)mDumps.fast, (unsigned long long)mDumps.slow,
            (unsigned long long)mDumps.failed, (long long)mDumps.slowestMs,
            (unsigned long long)mDumps.holds, (unsigned long long)mDumps.deniedHolds);
    if (mDumpHog) {
        text += oxa_test::format("  dump hog: %llu dumps into full pipes\n",
                                 (unsigned long long)mHogDumps);
    }
    if (mDescriptorHog) {
        text += oxa_test::format(
                "  descriptor hog: %ld descriptors at most, the host's %ld at most; verdicts "
                "forced %llu, on the node after the release %llu\n",
                mHogConnectionsMost, mHostDescriptorsMost, (unsigned long long)mVerdictsForced,
                (unsigned long long)mVerdictsReached);
    }
    if (mUnreadReplies) {
        text += oxa_test::format(
                "  unread replies: %llu connections; at most %llu bytes of replies and %llu KiB "
                "of calls unread; kernel Slab +%ld kB while held\n",
                (unsigned long long)mUnreadConnections, (unsigned long long)mUnreadReplyBytesMost,
                (unsigned long long)(mUnsentCallBytesMost >> 10), mSlabGrowthKbMost);
    }
    if (!mFlood.empty()) {
        text += oxa_test::format(
                "  backlog flood: %llu connects, %llu refused; look-ups that found no service "
                "%llu\n",
                (unsigned long long)mFloodConnects, (unsigned long long)mFloodRefused,
                (unsigned long long)mDumps.missing);
    }
    if (mSigpipe) {
        text += oxa_test::format("  reporter whose stderr has no reader: %llu events sent\n",
                                 (unsigned long long)mSigpipeEvents);
    }
    return text;
}

}  // namespace oxa_stress
