#define LOG_TAG "binder"

#include "Wire.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <log/log.h>
#include <utils/Timers.h>

#include "PeerLimits.h"

namespace android {
namespace wire {

namespace {

constexpr size_t kPerTransactionCost = 64;

constexpr size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

size_t payloadSize(const Header& header) {
    return size_t(header.dataSize) + size_t(header.objectCount) * sizeof(uint32_t);
}

// A memfd holding the parcel's data followed by `offsets`, or -1.
int makePayloadFile(const Parcel& parcel, const uint32_t* offsets, size_t objectCount) {
    base::unique_fd fd(memfd_create("binder-payload", MFD_CLOEXEC));
    if (!fd.ok()) {
        ALOGE("memfd_create for a payload of %zu bytes: %s", parcel.dataSize(), strerror(errno));
        return -1;
    }
    // A fresh file, written from its start: the receiver reads it at offsets, whatever the
    // position that its description (shared with this one) was left at.
    if (!base::WriteFully(fd, parcel.data(), parcel.dataSize()) ||
        !base::WriteFully(fd, offsets, objectCount * sizeof(uint32_t))) {
        ALOGE("Writing a payload of %zu bytes: %s", parcel.dataSize(), strerror(errno));
        return -1;
    }
    return fd.release();
}

status_t waitWritable(int fd, nsecs_t deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline >= 0) {
            const nsecs_t left = deadline - systemTime();
            if (left <= 0) return TIMED_OUT;
            timeout = int((left + 999999) / 1000000);
        }
        struct pollfd p = {fd, POLLOUT, 0};
        const int n = poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) continue;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return DEAD_OBJECT;
        return NO_ERROR;
    }
}

}  // namespace

size_t chargeFor(size_t dataSize, size_t objectCount) {
    return round8(dataSize) + round8(objectCount * sizeof(uint64_t)) + kPerTransactionCost;
}

bool fitsMessage(size_t dataSize, size_t objectCount) {
    return dataSize <= kMaxTransactionSize && objectCount <= kMaxObjects &&
           dataSize + objectCount * sizeof(uint32_t) <= kMaxTransactionSize;
}

bool fitsTransactionSpace(size_t dataSize, size_t objectCount, bool oneway) {
    return fitsMessage(dataSize, objectCount) &&
           chargeFor(dataSize, objectCount) <=
                   (oneway ? peerlimits::kOnewaySpace : kMaxTransactionSize);
}

const char* checkHeader(const Header& header, uint32_t expectedType) {
    if (header.magic != kMagic) return "bad magic";
    if (header.type != expectedType) return "unexpected message type";
    if (header.dataSize > kMaxTransactionSize) return "transaction too large";
    if (header.objectCount > kMaxObjects) return "too many objects";
    if (header.payload != kInline && header.payload != kMemfd) return "bad payload kind";
    if (payloadSize(header) > kMaxTransactionSize) return "transaction too large";
    if (header.payload == kInline && payloadSize(header) > kInlineLimit) {
        return "inline payload too large";
    }
    if (header.type == kTransaction) {
        const bool oneway = (header.flags & IBinder::FLAG_ONEWAY) != 0;
        if (!fitsTransactionSpace(header.dataSize, header.objectCount, oneway)) {
            return oneway ? "one-way transaction larger than the one-way space"
                          : "transaction larger than the transaction space";
        }
    }
    return nullptr;
}

namespace {

// A message ready for sendmsg, with everything it points at: the record's parts and its
// descriptors. It lives on its sender's stack, since a one-way call is sent on its caller's
// hot path, which must not allocate.
struct Outgoing {
    Header header;
    uint32_t offsets[kMaxObjects];
    int fds[kMaxObjects + 1];
    size_t fdCount = 0;
    struct iovec iov[3];
    base::unique_fd payloadFd;  // a payload too large for the record
    alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(fds))];
    struct msghdr msg = {};
};

// Lays `parcel` out as a message with `headerIn`'s type, code and flags: its data and object
// offsets in the record, or in a payload file when they are too large for it, and its
// descriptors in the control message. FAILED_TRANSACTION when it cannot be sent.
status_t buildMessage(const Header& headerIn, const Parcel& parcel, Outgoing* out) {
    Header& header = out->header;
    header = headerIn;
    header.magic = kMagic;
    const size_t objectCount = parcel.ipcObjectsCount();
    if (!fitsMessage(parcel.dataSize(), objectCount)) return FAILED_TRANSACTION;
    header.dataSize = uint32_t(parcel.dataSize());
    header.objectCount = uint32_t(objectCount);
    for (size_t i = 0; i < objectCount; ++i) {
        out->offsets[i] = uint32_t(parcel.ipcObjectOffset(i));
    }

    size_t iovCount = 0;
    out->iov[iovCount++] = {&header, sizeof(header)};
    if (payloadSize(header) <= kInlineLimit) {
        header.payload = kInline;
        if (parcel.dataSize()) {
            out->iov[iovCount++] = {const_cast<uint8_t*>(parcel.data()), parcel.dataSize()};
        }
        if (objectCount) out->iov[iovCount++] = {out->offsets, objectCount * sizeof(uint32_t)};
    } else {
        header.payload = kMemfd;
        out->payloadFd.reset(makePayloadFile(parcel, out->offsets, objectCount));
        if (!out->payloadFd.ok()) return FAILED_TRANSACTION;
        out->fds[out->fdCount++] = out->payloadFd.get();
    }
    for (size_t i = 0; i < objectCount; ++i) out->fds[out->fdCount++] = parcel.ipcObjectFd(i);

    struct msghdr& msg = out->msg;
    msg.msg_iov = out->iov;
    msg.msg_iovlen = iovCount;
    if (out->fdCount > 0) {
        memset(out->control, 0, sizeof(out->control));
        msg.msg_control = out->control;
        msg.msg_controllen = CMSG_SPACE(out->fdCount * sizeof(int));
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(out->fdCount * sizeof(int));
        memcpy(CMSG_DATA(cmsg), out->fds, out->fdCount * sizeof(int));
    }
    return NO_ERROR;
}

// Sends `msg` whole, waiting for room as send() says; `dataSize` is for the log.
status_t sendMessage(int fd, const struct msghdr& msg, int timeoutMs, size_t dataSize) {
    const nsecs_t deadline = timeoutMs < 0 ? -1 : systemTime() + ms2ns(timeoutMs);
    for (;;) {
        if (sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return NO_ERROR;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (timeoutMs == 0) return WOULD_BLOCK;
            const status_t waited = waitWritable(fd, deadline);
            if (waited != NO_ERROR) return waited;
            continue;
        }
        if (err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ECONNREFUSED) {
            return DEAD_OBJECT;
        }
        ALOGE("Sending a message of %zu bytes: %s", dataSize, strerror(err));
        return FAILED_TRANSACTION;
    }
}

}  // namespace

status_t send(int fd, const Header& header, const Parcel& parcel, int timeoutMs) {
    Outgoing message;
    const status_t built = buildMessage(header, parcel, &message);
    if (built != NO_ERROR) return built;
    return sendMessage(fd, message.msg, timeoutMs, parcel.dataSize());
}

namespace {

// One record as it came off the socket: its bytes (in the thread's buffer, valid until the
// thread's next read) and the descriptors that came with it, which it owns.
struct Record {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    std::vector<base::unique_fd> fds;
};

// Takes the next record off `fd`, with at most `maxDescriptors` of its descriptors.
// WOULD_BLOCK, DEAD_OBJECT, BAD_VALUE (with *why) for a record that cannot be a message, or
// NO_ERROR.
status_t readRecord(int fd, bool wait, size_t maxDescriptors, Record* record, const char** why) {
    // Allocated once per thread and reused: the looper reads message after message.
    static thread_local std::vector<uint8_t> sBuffer;
    static thread_local std::vector<uint64_t> sControl;
    const size_t controlSize = CMSG_SPACE((kMaxObjects + 1) * sizeof(int));
    try {
        if (sBuffer.empty()) sBuffer.resize(sizeof(Header) + kInlineLimit);
        if (sControl.empty()) sControl.resize((controlSize + 7) / 8);
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        return BAD_VALUE;
    }
    struct iovec iov = {sBuffer.data(), sBuffer.size()};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const size_t allowed = std::min(maxDescriptors, kMaxObjects + 1);
    msg.msg_control = allowed > 0 ? sControl.data() : nullptr;
    // CMSG_LEN, not CMSG_SPACE: its padding would let one more descriptor in.
    msg.msg_controllen = allowed > 0 ? CMSG_LEN(allowed * sizeof(int)) : 0;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, (wait ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WOULD_BLOCK;
        // A reset is the peer's going; anything else is worth a word.
        if (errno != ECONNRESET && errno != EPIPE) ALOGE("recvmsg: %s", strerror(errno));
        return DEAD_OBJECT;
    }

    bool strangeControl = false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                record->fds.emplace_back(received);
            }
        } else {
            strangeControl = true;
        }
    }
    if (n == 0 && record->fds.empty()) {
        // Both a hang-up and an empty record read as 0 bytes; only a hang-up shows RDHUP.
        struct pollfd p = {fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return DEAD_OBJECT;
        }
        *why = "empty message";
        return BAD_VALUE;
    }
    // Every refusal from here on closes the descriptors with the record.
    if (msg.msg_flags & MSG_TRUNC) {
        *why = "message too large";
    } else if (msg.msg_flags & MSG_CTRUNC) {
        *why = "too many descriptors";
    } else if (strangeControl) {
        *why = "unexpected control message";
    }
    if (*why != nullptr) return BAD_VALUE;
    record->bytes = sBuffer.data();
    record->length = size_t(n);
    return NO_ERROR;
}

// Checks `record` against its header and hands its data, its object offsets and its
// descriptors to `parcel`; the payload comes from the record itself or from its payload file.
status_t loadPayload(Record& record, uint32_t expectedType, Header* header, Parcel* parcel,
                     const char** why) {
    auto reject = [&](const char* reason) {
        *why = reason;
        return BAD_VALUE;
    };
    if (record.length < sizeof(Header)) return reject("short message");
    memcpy(header, record.bytes, sizeof(Header));
    const char* bad = checkHeader(*header, expectedType);
    if (bad != nullptr) return reject(bad);

    const size_t payload = payloadSize(*header);
    const size_t objectCount = header->objectCount;
    const uint8_t* payloadBytes;
    std::vector<uint8_t> outOfLine;
    if (header->payload == kInline) {
        if (record.length != sizeof(Header) + payload) {
            return reject("length does not match header");
        }
        if (record.fds.size() != objectCount) {
            return reject("descriptor count does not match header");
        }
        payloadBytes = record.bytes + sizeof(Header);
    } else {
        if (record.length != sizeof(Header)) return reject("length does not match header");
        if (record.fds.size() != objectCount + 1) {
            return reject("descriptor count does not match header");
        }
        struct stat st;
        const int file = record.fds[0].get();
        if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != payload) {
            return reject("payload file does not match header");
        }
        try {
            outOfLine.resize(payload);
        } catch (const std::bad_alloc&) {
            return reject("out of memory");
        }
        if (!base::ReadFullyAtOffset(file, outOfLine.data(), payload, 0)) {
            return reject("payload file unreadable");
        }
        record.fds.erase(record.fds.begin());
        payloadBytes = outOfLine.data();
    }
    std::vector<uint32_t> offsets(objectCount);
    if (objectCount) {
        memcpy(offsets.data(), payloadBytes + header->dataSize, objectCount * sizeof(uint32_t));
    }
    // The parcel takes the descriptors over; on failure it has closed them already.
    std::vector<int> fds;
    fds.reserve(record.fds.size());
    for (base::unique_fd& fd : record.fds) fds.push_back(fd.release());
    if (parcel->ipcSetDataReference(payloadBytes, header->dataSize, offsets.data(), fds.data(),
                                    objectCount) != NO_ERROR) {
        return reject("bad object offsets");
    }
    return NO_ERROR;
}

}  // namespace

status_t receive(int fd, uint32_t expectedType, Header* header, Parcel* parcel, const char** why,
                 bool wait, size_t maxDescriptors) {
    *why = nullptr;
    Record record;
    const status_t read = readRecord(fd, wait, maxDescriptors, &record, why);
    if (read != NO_ERROR) return read;
    return loadPayload(record, expectedType, header, parcel, why);
}

}  // namespace wire
}  // namespace android
