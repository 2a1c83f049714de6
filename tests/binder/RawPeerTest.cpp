// A peer that speaks the wire format badly: each malformed or oversized message costs it its
// connection, with an error line in the server's log, while the server serves everyone else.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EchoService.h"
#include "Process.h"
#include "RawPeer.h"
#include "TestEnv.h"
#include "Wire.h"

using namespace android;
using namespace oxa_test;

namespace {

// Builds a header that is right unless an argument spoils it: by default a two-way ping, inline
// and without objects. dataSize is only what the header claims; nothing here ties it to the bytes
// sent.
wire::Header header(uint32_t dataSize, uint32_t objects = 0, uint32_t payload = wire::kInline,
                    uint32_t type = wire::kTransaction, uint32_t flags = 0) {
    wire::Header h = {};
    h.magic = wire::kMagic;
    h.type = type;
    h.code = IBinder::PING_TRANSACTION;
    h.flags = flags;
    h.dataSize = dataSize;
    h.objectCount = objects;
    h.payload = payload;
    return h;
}

// Puts `trailing` bytes of `fill` after the header, whatever h.dataSize says: header(100) with 8
// trailing bytes claims 100 and brings 8.
std::vector<uint8_t> record(const wire::Header& h, size_t trailing = 0, uint8_t fill = 0) {
    std::vector<uint8_t> bytes(sizeof(h) + trailing, fill);
    memcpy(bytes.data(), &h, sizeof(h));
    return bytes;
}

// Gives the caller a zero-filled memfd of `size` bytes. On failure the -1 makes sendmsg fail, so
// the row stops at the sendRaw assertion.
int payloadFile(size_t size) {
    const int fd = memfd_create("raw-payload", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

}  // namespace

TEST(BinderRawPeer, WellFormedRawCallIsAnswered) {
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    ASSERT_NE(nullptr, waitForService("echo", [&] { return server.running(); }));
    const base::unique_fd conn = rawConnect(env.binderDir() + "/echo");
    ASSERT_TRUE(conn.ok());
    const int fd = conn.get();
    ASSERT_TRUE(sendRaw(fd, record(header(0))));
    // Polling first turns a silent server into a failure after 5 s, where recv on this blocking
    // socket would wait on.
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    uint8_t reply[64];
    // recv takes a whole record, so its size must be the header plus the 4 bytes that dataSize
    // claims below.
    ASSERT_EQ(ssize_t(sizeof(wire::Header) + 4), recv(fd, reply, sizeof(reply), 0));
    wire::Header h;
    memcpy(&h, reply, sizeof(h));
    EXPECT_EQ(wire::kMagic, h.magic);
    EXPECT_EQ(wire::kReply, h.type);
    EXPECT_EQ(NO_ERROR, h.status);
    EXPECT_EQ(4u, h.dataSize);
}

TEST(BinderRawPeer, MalformedAndOversizedMessagesCloseOnlyThatConnection) {
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();

    // Made after the fork, so the server inherits no copy of the write end: what it holds of the
    // pipe came with a message. The end-of-file check after the loop depends on that.
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    // bytes and fds are functions, so a row's payload file is made only when the row runs. An
    // empty fds sends no descriptor.
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        std::function<std::vector<int>()> fds;
    } rows[] = {
            {"garbage", [] { return std::vector<uint8_t>(64, 0xa5); }, {}},
            {"shorter than a header", [] { return std::vector<uint8_t>(3, 1); }, {}},
            // Once closed without a word in the log, unlike every other dropped connection.
            {"a record of no bytes", [] { return std::vector<uint8_t>(); }, {}},
            {"claims 2 GB", [] { return record(header(0x80000000u)); }, {}},
            {"claims more than the inline limit", [] { return record(header(64 * 1024)); }, {}},
            {"record larger than any message", [] { return record(header(8), 100 * 1024); }, {}},
            {"length does not match the header", [] { return record(header(100), 8); }, {}},
            {"too many objects", [] { return record(header(8, 1000), 8 + 4000); }, {}},
            {"object without its descriptor",
             [] {
                 // The 12 trailing bytes are the 8 of data that the header claims and 4 for its
                 // one object, as 8 + 4000 above are for 1000 objects. The type goes at the start
                 // of the data.
                 std::vector<uint8_t> r = record(header(8, 1), 12);
                 const uint32_t type = Parcel::kFdObjectType;
                 memcpy(&r[sizeof(wire::Header)], &type, 4);
                 return r;
             },
             {}},
            {"descriptor where no object is", [] { return record(header(8, 1), 12); },
             [&] { return std::vector<int>{pipeFds[1]}; }},
            // A ping took descriptors as any call did, and held them as long as it waited.
            {"a descriptor in a ping, which takes none",
             [] {
                 // The same bytes as in the row without a descriptor, now with one attached, so
                 // the object is complete and the ping is what rules it out.
                 std::vector<uint8_t> r = record(header(8, 1), 12);
                 const uint32_t type = Parcel::kFdObjectType;
                 memcpy(&r[sizeof(wire::Header)], &type, 4);
                 return r;
             },
             [&] { return std::vector<int>{pipeFds[1]}; }},
            {"payload file of the wrong size", [] { return record(header(100, 0, wire::kMemfd)); },
             [] { return std::vector<int>{payloadFile(50)}; }},
            {"unknown payload kind", [] { return record(header(0, 0, 7)); }, {}},
            {"a reply where a call belongs",
             [] { return record(header(0, 0, wire::kInline, wire::kReply)); },
             {}},
            // The largest message, which no space can take with its bookkeeping.
            {"two-way larger than the transaction space",
             [] { return record(header(wire::kMaxTransactionSize, 0, wire::kMemfd)); },
             [] { return std::vector<int>{payloadFile(wire::kMaxTransactionSize)}; }},
            {"one-way larger than the one-way space",
             [] {
                 // The file is as large as the header claims, 614400 bytes, so the sizes agree and
                 // only the amount is at issue.
                 return record(header(600 * 1024, 0, wire::kMemfd, wire::kTransaction,
                                      IBinder::FLAG_ONEWAY));
             },
             [] { return std::vector<int>{payloadFile(600 * 1024)}; }},
    };
    const std::string dropped = format("Dropping the connection of pid %d", int(getpid()));
    // Grows with the rows because the log keeps earlier lines: the third row needs three drops, so
    // an old line cannot pass for a new one.
    size_t expectedDrops = 0;
    for (const auto& row : rows) {
        const base::unique_fd fd = rawConnect(env.binderDir() + "/echo");
        ASSERT_TRUE(fd.ok()) << row.what;
        std::vector<int> fds = row.fds ? row.fds() : std::vector<int>();
        ASSERT_TRUE(sendRaw(fd.get(), row.bytes(), fds)) << row.what << ": " << strerror(errno);
        EXPECT_TRUE(closedByServer(fd.get())) << row.what;
        ++expectedDrops;
        EXPECT_TRUE(waitFor([&] { return count(server.err(), dropped) >= expectedDrops; }))
                << row.what << "\n"
                << server.err();

        // A good call through the proxy obtained before the loop follows each bad record, so a
        // server harmed by one fails under that row's name.
        Parcel data, reply;
        writeEchoToken(&data);
        ASSERT_EQ(NO_ERROR, echo->transact(WHO, data, &reply))
                << row.what << ": the service goes on";
        EXPECT_EQ(getpid(), reply.readInt32()) << row.what;
    }
    // The descriptor that came with a bad message was closed: the pipe sees its last writer go.
    close(pipeFds[1]);
    // poll reports POLLHUP unasked, so it returns once the last writer is gone, and read then
    // gives 0 for end of file. A copy still open in the server would make it time out and return
    // 0, not 1.
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    char byte;
    EXPECT_EQ(0, read(pipeFds[0], &byte, 1));
    close(pipeFds[0]);
    EXPECT_TRUE(server.running());
}
