// The transport's receive path: a message as a peer process would send it, over a real
// SOCK_SEQPACKET socketpair with its descriptors as SCM_RIGHTS, into wire::receive and on
// into the parcel readers.
//
// Input:
//   u8 control   bit 0: expect a reply (else a transaction)
//                bit 1: derive the header's magic, type, sizes and payload kind from what is
//                       sent (else the header goes as given)
//                bit 2: the receiver asks for credentials, so a second control message comes
//                bit 3: the sender hangs up after sending
//                bit 4: round trip: a Parcel sent with wire::send instead of a raw record
//                bit 5: a record of zero bytes instead of the message
//   32 bytes     the header
//   u8           payload kind: even inline, odd a memfd as the first descriptor; bit 7 set:
//                the data size is a u32 (at most about 1 MiB), else a u16
//   u16 or u32   data size, then u16 n and n bytes of the data; the rest is zero
//   u8           objects (at most 24); per object a u16: the offset / 4 (the fd type word is
//                planted there)
//   u8           payload file size change (int8, bytes), for a memfd that does not match
//   u8           descriptors beyond the objects (at most 8), each a u8 kind and a u16 size
//   ...          the parcel program (support/ParcelOps.h) for a message that was taken
//
// Checked: every outcome is a status the caller knows; a refused message says why and leaves
// no descriptor behind; a message sent as the transport sends it is taken whole, with its
// data, its objects and its descriptors; after the parcel goes, no descriptor is left open.

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "RawPeer.h"
#include "Wire.h"
#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"
#include "support/ParcelOps.h"
#include "support/RawRecord.h"

using namespace android;
using namespace oxa_fuzz;

namespace {

constexpr size_t kMaxDataSize = wire::kMaxTransactionSize + 64 * 1024;
constexpr size_t kMaxObjectsHere = 24;
constexpr size_t kMaxExtraFds = 8;

enum Control : uint8_t {
    kExpectReply = 1 << 0,
    kDerive = 1 << 1,
    kPassCred = 1 << 2,
    kHangUp = 1 << 3,
    kRoundTrip = 1 << 4,
    kEmptyRecord = 1 << 5,
};

struct Message {
    wire::Header header;
    bool memfd = false;
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    int fileSizeChange = 0;
    std::vector<int> extraFds;  // ours until sent
    size_t extraCount = 0;
};

// A descriptor of a kind a peer might send: files, pipes, sockets, directories.
int extraDescriptor(uint8_t kind, uint16_t size) {
    switch (kind % 5) {
        case 0: return open("/dev/null", O_RDWR | O_CLOEXEC);
        case 1: return memfdWith({}, size);
        case 2: {
            int p[2];
            FUZZ_CHECK(pipe2(p, O_CLOEXEC) == 0, "pipe2: %s", strerror(errno));
            close(p[1]);
            return p[0];
        }
        case 3: {
            int s[2];
            FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) == 0, "socketpair");
            close(s[1]);
            return s[0];
        }
        default: return open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

Message decode(FuzzInput& in, uint8_t control) {
    Message m;
    const std::vector<uint8_t> raw = in.bytes(sizeof(wire::Header));
    memset(&m.header, 0, sizeof(m.header));
    if (!raw.empty()) memcpy(&m.header, raw.data(), raw.size());
    const uint8_t kind = in.u8();
    m.memfd = kind % 2 == 1;
    // Mostly sizes about the inline limit; with the top bit up to past the largest transaction.
    const size_t dataSize = (kind & 0x80) ? in.u32() % (kMaxDataSize + 1) : in.u16();
    const std::vector<uint8_t> given = in.bytes(in.u16());
    m.data.assign(dataSize, 0);
    const size_t copied = given.size() < dataSize ? given.size() : dataSize;
    if (copied) memcpy(m.data.data(), given.data(), copied);
    const size_t objects = in.u8() % (kMaxObjectsHere + 1);
    for (size_t i = 0; i < objects; ++i) {
        const uint32_t offset = uint32_t(in.u16()) * 4;
        if (size_t(offset) + 8 <= m.data.size()) {
            memcpy(m.data.data() + offset, &Parcel::kFdObjectType, sizeof(uint32_t));
        }
        m.offsets.push_back(offset);
    }
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a signed change of -128 to 127 is meant
    m.fileSizeChange = int8_t(in.u8());
    const size_t extra = in.u8() % (kMaxExtraFds + 1);
    for (size_t i = 0; i < extra; ++i) {
        const uint8_t kind = in.u8();
        m.extraFds.push_back(extraDescriptor(kind, in.u16()));
    }
    m.extraCount = m.extraFds.size();
    if (control & kDerive) {
        m.header.magic = wire::kMagic;
        m.header.type = (control & kExpectReply) ? wire::kReply : wire::kTransaction;
        m.header.dataSize = uint32_t(m.data.size());
        m.header.objectCount = uint32_t(m.offsets.size());
        m.header.payload = m.memfd ? wire::kMemfd : wire::kInline;
    }
    return m;
}

bool validTable(const Message& m) {
    size_t end = 0;
    for (uint32_t offset : m.offsets) {
        if (offset < end || size_t(offset) + 8 > m.data.size()) return false;
        end = size_t(offset) + 8;
    }
    return true;
}

// Sends `m` as one raw record; false when the socket refused it (too large, say).
bool sendRaw(int fd, Message& m, int spareFd) {
    std::vector<uint8_t> payload(m.data);
    const uint8_t* offsetBytes = reinterpret_cast<const uint8_t*>(m.offsets.data());
    payload.insert(payload.end(), offsetBytes, offsetBytes + m.offsets.size() * 4);
    const uint8_t* headerBytes = reinterpret_cast<const uint8_t*>(&m.header);
    std::vector<uint8_t> record(headerBytes, headerBytes + sizeof(m.header));
    std::vector<int> fds;
    if (m.memfd) {
        const long changed = long(payload.size()) + m.fileSizeChange;
        fds.push_back(memfdWith(payload, changed < 0 ? 0 : size_t(changed)));
    } else {
        record.insert(record.end(), payload.begin(), payload.end());
    }
    for (size_t i = 0; i < m.offsets.size(); ++i) {
        fds.push_back(fcntl(spareFd, F_DUPFD_CLOEXEC, 0));
    }
    fds.insert(fds.end(), m.extraFds.begin(), m.extraFds.end());
    m.extraFds.clear();
    const bool sent = oxa_test::sendRaw(fd, record, fds, MSG_DONTWAIT);
    // In flight the descriptors belong to the kernel; our copies go now.
    for (int f : fds) close(f);
    return sent;
}

// The transport's own sender: a Parcel built from the message, sent with wire::send.
status_t sendParcel(int fd, Message& m, int spareFd, Parcel* sent) {
    std::vector<int> fds;
    for (size_t i = 0; i < m.offsets.size(); ++i) fds.push_back(fcntl(spareFd, F_DUPFD_CLOEXEC, 0));
    for (int f : m.extraFds) close(f);
    m.extraFds.clear();
    if (!validTable(m)) {
        for (int f : fds) close(f);
        return BAD_VALUE;
    }
    FUZZ_CHECK(sent->ipcSetDataReference(m.data.data(), m.data.size(), m.offsets.data(), fds.data(),
                                         fds.size()) == NO_ERROR,
               "a valid table was refused");
    wire::Header header = m.header;
    header.type = (m.header.type == wire::kReply) ? wire::kReply : wire::kTransaction;
    const status_t err = wire::send(fd, header, *sent, 0);
    FUZZ_CHECK(err == NO_ERROR || err == FAILED_TRANSACTION || err == WOULD_BLOCK,
               "wire::send gave %d", err);
    return err;
}

void checkTaken(const Parcel& got, const wire::Header& header, const Message& m, bool derived) {
    FUZZ_CHECK(got.dataSize() == header.dataSize, "taken %zu bytes, header says %u", got.dataSize(),
               header.dataSize);
    FUZZ_CHECK(got.ipcObjectsCount() == header.objectCount, "taken %zu objects, header says %u",
               got.ipcObjectsCount(), header.objectCount);
    checkObjects(got);
    checkObjectBytes(got);
    if (!derived) return;
    // The data arrives as sent, but for the descriptor numbers, which are the receiver's own.
    std::vector<uint8_t> expected(m.data);
    for (size_t i = 0; i < got.ipcObjectsCount(); ++i) {
        FUZZ_CHECK(got.ipcObjectOffset(i) == m.offsets[i], "object %zu moved", i);
        memcpy(expected.data() + m.offsets[i] + 4, got.data() + m.offsets[i] + 4, 4);
    }
    FUZZ_CHECK(
            got.dataSize() == expected.size() &&
                    (expected.empty() || memcmp(got.data(), expected.data(), expected.size()) == 0),
            "the data changed on the way");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    quietLog();
    const int spareFd = spareDescriptor();
    const std::vector<int> baseline = openDescriptors();
    FuzzInput in(bytes, size);
    const uint8_t control = in.u8();
    const uint32_t expectedType = (control & kExpectReply) ? wire::kReply : wire::kTransaction;
    const bool roundTrip = control & kRoundTrip;
    Message m = decode(in, roundTrip ? (control | kDerive) : control);

    int sockets[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0, "socketpair");
    int& sender = sockets[0];
    const int receiver = sockets[1];
    if (control & kPassCred) {
        const int one = 1;
        setsockopt(receiver, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one));
    }
    bool sent;
    {
        Parcel original;
        if (control & kEmptyRecord) {
            for (int f : m.extraFds) close(f);
            m.extraFds.clear();
            sent = send(sender, "", 0, MSG_DONTWAIT) == 0;
        } else if (roundTrip) {
            sent = sendParcel(sender, m, spareFd, &original) == NO_ERROR;
        } else {
            sent = sendRaw(sender, m, spareFd);
        }
    }
    if (control & kHangUp) {
        close(sender);
        sender = -1;
    }

    {
        wire::Header header;
        Parcel got;
        const char* why = nullptr;
        const status_t err = wire::receive(receiver, expectedType, &header, &got, &why);
        FUZZ_CHECK(err == NO_ERROR || err == BAD_VALUE || err == DEAD_OBJECT || err == WOULD_BLOCK,
                   "wire::receive gave %d", err);
        FUZZ_CHECK((err == BAD_VALUE) == (why != nullptr), "status %d with reason %s", err,
                   why ? why : "(none)");
        if (!sent) {
            FUZZ_CHECK(err == WOULD_BLOCK || err == DEAD_OBJECT, "nothing sent, yet status %d",
                       err);
        }
        // A message sent as the transport sends it must be taken.
        wire::Header asSent = m.header;
        if (roundTrip) {
            const size_t payload = m.data.size() + m.offsets.size() * 4;
            asSent.payload = payload > wire::kInlineLimit ? wire::kMemfd : wire::kInline;
        }
        const bool plain = sent && !(control & (kPassCred | kEmptyRecord)) && (control & kDerive) &&
                           validTable(m) && m.extraCount == 0 &&
                           (roundTrip || m.fileSizeChange == 0) &&
                           wire::checkHeader(asSent, expectedType) == nullptr;
        if (plain) {
            FUZZ_CHECK(err == NO_ERROR, "a well-formed message was refused: %s", why);
        }
        if (err == NO_ERROR) {
            checkTaken(got, header, m, control & kDerive);
            if (roundTrip) {
                FUZZ_CHECK(header.code == m.header.code && header.flags == m.header.flags &&
                                   header.status == m.header.status,
                           "the header changed on the way");
            }
            exerciseParcel(got, in, spareFd);
        }
        // The record is gone either way: next comes the hang-up or nothing.
        Parcel next;
        const status_t after = wire::receive(receiver, expectedType, &header, &next, &why);
        FUZZ_CHECK(after == ((control & kHangUp) ? DEAD_OBJECT : WOULD_BLOCK),
                   "after the message: status %d", after);
    }
    if (sender >= 0) close(sender);
    close(receiver);
    expectDescriptors(baseline, "descriptors after the message");
    return 0;
}
