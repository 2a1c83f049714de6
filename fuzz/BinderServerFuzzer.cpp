// The serving side of the transport as a whole: a real BinderServer with a registered object,
// fed over a real connection, as a peer process would: calls one-way and two-way, with and
// without descriptors, inline and in memfds, a call that holds the object's one-way queue
// while large one-way calls fill the one-way space, and raw records of any shape.
//
// Input: u8 count (at most 24), then per message a u8 kind and its fields:
//   0 one-way call   u16 n, n bytes of data, u8 descriptor objects (at most 3)
//   1 two-way call   u8 code (echo, ping, interface, dump), then as above
//   2 hold           a one-way call that keeps its pool thread until all is sent
//   3 large one-way  u32 data size (at most 400 KiB), sent in a memfd
//   4 raw record     32 header bytes, u16 n and n bytes after them, u8 descriptors
//
// Checked: the server never crashes or hangs; every call the socket took before the first
// raw record is handled exactly once (one-way) or answered exactly once (two-way), whatever
// the space accounting held back; replies are well formed; the connection closes once the
// peer's side is done; and every descriptor a call brought is closed after it.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <vector>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "RawPeer.h"
#include "Wire.h"
#include "WirePeek.h"
#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"
#include "support/ParcelOps.h"
#include "support/RawRecord.h"

using namespace android;
using namespace oxa_fuzz;

namespace {

constexpr size_t kMaxMessages = 24;
constexpr size_t kMaxLargeOneway = 400 * 1024;
constexpr int kWaitMs = 5000;
constexpr uint64_t kSentinelCookie = 0x6f78612d66757a7aULL;

enum Code : uint32_t {
    kCount = IBinder::FIRST_CALL_TRANSACTION,
    kEcho,
    kHold,
    kSentinel,
};

// Counts what it handles; a hold waits for the fuzzer's release, a sentinel tells it that
// every one-way call queued before has run.
class FuzzNode : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        checkObjects(data);
        checkObjectBytes(data);
        switch (code) {
            case kCount: ++mHandled; return NO_ERROR;
            case kEcho: {
                reply->writeInt32(int32_t(data.dataSize()));
                reply->writeInt32(int32_t(data.ipcObjectsCount()));
                return NO_ERROR;
            }
            case kHold: {
                Mutex::Autolock lock(mLock);
                while (!mReleased) mChanged.wait(mLock);
                return NO_ERROR;
            }
            case kSentinel: {
                // Only the fuzzer's own: a raw record may be a sentinel call too.
                if (data.readUint64() != kSentinelCookie) return NO_ERROR;
                Mutex::Autolock lock(mLock);
                ++mSentinels;
                mChanged.broadcast();
                return NO_ERROR;
            }
            default: return BBinder::onTransact(code, data, reply, flags);
        }
    }

    void startInput() {
        Mutex::Autolock lock(mLock);
        mReleased = false;
        mHandled = 0;
    }
    void release() {
        Mutex::Autolock lock(mLock);
        mReleased = true;
        mChanged.broadcast();
    }
    // Waits until the sentinel numbered `n` has run.
    bool waitForSentinel(uint64_t n) {
        Mutex::Autolock lock(mLock);
        while (mSentinels < n) {
            if (mChanged.waitRelative(mLock, ms2ns(kWaitMs)) != NO_ERROR && mSentinels < n) {
                return false;
            }
        }
        return true;
    }
    size_t handled() const { return mHandled; }
    void report() {
        Mutex::Autolock lock(mLock);
        (void)fprintf(stderr, "oxa-fuzz: node: released %d, sentinels %llu, handled %zu\n",
                      mReleased, (unsigned long long)mSentinels, mHandled.load());
    }

private:
    Mutex mLock;
    Condition mChanged;
    bool mReleased GUARDED_BY(mLock) = true;
    uint64_t mSentinels GUARDED_BY(mLock) = 0;
    std::atomic<size_t> mHandled{0};
};

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0, "socket: %s", strerror(errno));
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    FUZZ_CHECK(connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0,
               "connect %s: %s", path.c_str(), strerror(errno));
    return fd;
}

struct Server {
    sp<FuzzNode> node;
    int control;  // a connection of its own for the sentinels
    uint64_t sentinels = 0;
    int spareFd;
    std::string path;
};

wire::Header callHeader(uint32_t code, bool oneway);

// A one-way call behind all queued before it; returns once it has run.
void sendSentinel(Server& s) {
    Parcel cookie;
    cookie.writeUint64(kSentinelCookie);
    FUZZ_CHECK(wire::send(s.control, callHeader(kSentinel, true), cookie, kWaitMs) == NO_ERROR,
               "the sentinel could not be sent");
    FUZZ_CHECK(s.node->waitForSentinel(++s.sentinels), "one-way calls still not run after %d ms",
               kWaitMs);
}

Server& server() {
    static Server* const sServer = [] {
        usePrivateDirs();
        quietLog();
        Server* s = new Server();
        s->node = new FuzzNode();
        FUZZ_CHECK(defaultServiceManager()->addService(String16("fuzz"), s->node) == NO_ERROR,
                   "addService");
        ProcessState::self()->startThreadPool();
        s->path = binderDir() + "/fuzz";
        s->control = connectTo(s->path);
        s->spareFd = spareDescriptor();
        // Once a sentinel has run, the server holds the control connection and the pool runs,
        // so the descriptors counted before each input are the server's steady ones.
        sendSentinel(*s);
        return s;
    }();
    return *sServer;
}

wire::Header callHeader(uint32_t code, bool oneway) {
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = code;
    h.flags = oneway ? IBinder::FLAG_ONEWAY : 0;
    return h;
}

// A parcel of the input's bytes with up to three descriptor objects after them.
void fillParcel(FuzzInput& in, Parcel* p, int spareFd) {
    const std::vector<uint8_t> bytes = in.bytes(in.u16());
    if (!bytes.empty()) p->write(bytes.data(), bytes.size());
    const size_t objects = in.u8() % 4;
    for (size_t i = 0; i < objects; ++i) p->writeDupFileDescriptor(spareFd);
}

struct Tally {
    size_t oneway = 0;  // taken by the socket before the first raw record
    size_t twoway = 0;
    size_t onewayAfterRaw = 0;
    size_t twowayAfterRaw = 0;
    size_t raw = 0;  // raw records sent; each may be a well-formed call of its own
};

// Sends one message; false once the socket takes no more.
bool sendMessage(FuzzInput& in, int fd, Server& s, Tally* tally) {
    const uint8_t kind = in.u8() % 5;
    Parcel p;
    status_t err = NO_ERROR;
    bool oneway = true;
    bool counted = true;
    bool malformed = false;
    switch (kind) {
        case 0:
            fillParcel(in, &p, s.spareFd);
            err = wire::send(fd, callHeader(kCount, true), p, 0);
            break;
        case 1: {
            const uint32_t codes[] = {kEcho, IBinder::PING_TRANSACTION,
                                      IBinder::INTERFACE_TRANSACTION, IBinder::DUMP_TRANSACTION};
            const uint32_t code = codes[in.u8() % 4];
            if (code == IBinder::DUMP_TRANSACTION) p.writeDupFileDescriptor(s.spareFd);
            fillParcel(in, &p, s.spareFd);
            oneway = false;
            err = wire::send(fd, callHeader(code, false), p, 0);
            // A descriptor where the code takes none is malformed, as a raw record may be.
            malformed = p.ipcObjectsCount() > 0 && !wire::codeTakesDescriptors(code);
            break;
        }
        case 2:
            counted = false;
            err = wire::send(fd, callHeader(kHold, true), p, 0);
            break;
        case 3:
            p.setDataSize(in.u32() % (kMaxLargeOneway + 1));
            err = wire::send(fd, callHeader(kCount, true), p, 0);
            break;
        default: {
            std::vector<uint8_t> record = in.bytes(sizeof(wire::Header));
            const std::vector<uint8_t> after = in.bytes(in.u16());
            record.insert(record.end(), after.begin(), after.end());
            std::vector<int> fds;
            const size_t count = in.u8() % 4;
            for (size_t i = 0; i < count; ++i) fds.push_back(memfdWith({}, in.u16()));
            const bool sent = oxa_test::sendRaw(fd, record, fds, MSG_DONTWAIT);
            for (int f : fds) close(f);
            tally->raw += sent ? 1 : 0;
            return sent;
        }
    }
    FUZZ_CHECK(err == NO_ERROR || err == WOULD_BLOCK || err == DEAD_OBJECT, "wire::send gave %d",
               err);
    if (err != NO_ERROR) return false;
    if (malformed) {
        ++tally->raw;
    } else if (counted) {
        size_t& n = tally->raw ? (oneway ? tally->onewayAfterRaw : tally->twowayAfterRaw)
                               : (oneway ? tally->oneway : tally->twoway);
        ++n;
    }
    return true;
}

// Reads replies until the server closes the connection; the number of replies.
size_t drainReplies(int fd) {
    size_t replies = 0;
    for (;;) {
        // libFuzzer's timer interrupts the wait now and then; only the time counts.
        const nsecs_t deadline = systemTime() + ms2ns(kWaitMs);
        int n;
        do {
            struct pollfd p = {fd, POLLIN, 0};
            n = poll(&p, 1, int(ns2ms(deadline - systemTime())) + 1);
        } while (n < 0 && errno == EINTR && systemTime() < deadline);
        if (n <= 0) {
            listThreads();
            server().node->report();
        }
        FUZZ_CHECK(n > 0, "the server neither answered nor closed the connection within %d ms",
                   kWaitMs);
        wire::Header header;
        Parcel reply;
        const char* why = nullptr;
        const status_t err = wire::receive(fd, wire::kReply, &header, &reply, &why);
        if (err == WOULD_BLOCK) continue;
        if (err == DEAD_OBJECT) {
            // A server that drops the connection with a record of ours unread makes the socket
            // report ECONNRESET once, ahead of the replies still queued; only the end is final.
            char byte;
            const ssize_t more = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (more == 0 || (more < 0 && errno != ECONNRESET)) return replies;
            continue;
        }
        FUZZ_CHECK(err == NO_ERROR, "a malformed reply: %s", why ? why : "?");
        ++replies;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Server& s = server();
    const std::vector<int> baseline = openDescriptors();
    s.node->startInput();
    FuzzInput in(bytes, size);
    const size_t count = in.u8() % (kMaxMessages + 1);
    const int fd = connectTo(s.path);
    Tally tally;
    for (size_t i = 0; i < count && !in.empty(); ++i) {
        if (!sendMessage(in, fd, s, &tally)) break;
    }
    s.node->release();
    shutdown(fd, SHUT_WR);
    const size_t replies = drainReplies(fd);
    close(fd);

    // The connection's one-way calls are queued before it closed; one sentinel behind them.
    sendSentinel(s);

    const size_t handled = s.node->handled();
    FUZZ_CHECK(
            handled >= tally.oneway && handled <= tally.oneway + tally.onewayAfterRaw + tally.raw,
            "%zu one-way calls handled of %zu sent (+%zu after a raw record)", handled,
            tally.oneway, tally.onewayAfterRaw);
    FUZZ_CHECK(
            replies >= tally.twoway && replies <= tally.twoway + tally.twowayAfterRaw + tally.raw,
            "%zu replies to %zu two-way calls (+%zu after a raw record)", replies, tally.twoway,
            tally.twowayAfterRaw);
    // The server closes its end before the last reference to the calls' data goes; let the
    // pool finish with them before the count.
    for (int i = 0; i < 1000 && openDescriptors() != baseline; ++i) usleep(1000);
    expectDescriptors(baseline, "descriptors after the connection");
    return 0;
}
