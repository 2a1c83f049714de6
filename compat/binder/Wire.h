// The messages that carry transactions and replies over the service sockets.
//
// Each message is one SOCK_SEQPACKET record, so a send either goes out whole or not at all,
// which is what lets a one-way call fail at once instead of blocking. The record starts with
// a Header. The payload (the parcel's data, then one uint32 offset per fd object) follows the
// header in the same record when it is at most kInlineLimit bytes; a larger payload travels in
// a memfd passed as the first descriptor, so records stay small however large the parcel.
// The parcel's own descriptors follow as SCM_RIGHTS, in the order of their objects.
//
// Everything a peer sends is checked before use: the header's sizes against the limits, the
// record's length and descriptor count against the header, the memfd's size against the
// payload, and every object offset against the data (Parcel::ipcSetDataReference).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <binder/Parcel.h>
#include <utils/Errors.h>

namespace android {
namespace wire {

struct Header {
    uint32_t magic;        // kMagic
    uint32_t type;         // kTransaction or kReply
    uint32_t code;         // the transaction code; 0 in a reply
    uint32_t flags;        // the transaction flags (FLAG_ONEWAY); 0 in a reply
    int32_t status;        // a reply's status; 0 in a transaction
    uint32_t dataSize;     // bytes of parcel data
    uint32_t objectCount;  // fd objects in the data
    uint32_t payload;      // kInline or kMemfd
};
static_assert(sizeof(Header) == 32, "the header has no padding");

constexpr uint32_t kMagic = 0x3142584f;  // "OXB1" in memory
constexpr uint32_t kTransaction = 1;
constexpr uint32_t kReply = 2;
constexpr uint32_t kInline = 0;
constexpr uint32_t kMemfd = 1;

// The platform's transaction buffer per process (1 MiB less 8 KiB) bounds one transaction;
// half of it is the space for one-way calls waiting in the receiving process (508 KiB,
// peerlimits::kOnewaySpace, with the other bounds of a peer).
constexpr size_t kMaxTransactionSize = 1024 * 1024 - 8 * 1024;
constexpr size_t kInlineLimit = 16 * 1024;
// The send buffer asked for on a one-way connection, as large as the one-way space
// (peerlimits::kOnewaySpace). The kernel's default takes only about 280 small records; this
// lets a burst wait in the socket while the receiver's looper catches up, or while the
// receiver is stopped, much as the platform's one-way space would.
constexpr int kOnewaySocketBuffer = int(kMaxTransactionSize / 2);
// SCM_RIGHTS carries at most 253 descriptors; one may be the payload's memfd.
constexpr size_t kMaxObjects = 252;

// What a message takes of the receiver's buffer, rounded as the platform rounds, plus the
// bookkeeping each transaction costs there; so even empty one-way calls fill the space.
size_t chargeFor(size_t dataSize, size_t objectCount);
inline size_t chargeFor(const Header& header) {
    return chargeFor(header.dataSize, header.objectCount);
}

// True when a parcel of this size travels in one message (a transaction or a reply).
bool fitsMessage(size_t dataSize, size_t objectCount);
// True when the receiver takes a transaction of this size whenever nothing else waits there:
// its charge fits the transaction space and, one-way, the one-way space. The sender refuses
// what does not, and the receiver drops a connection that sends it anyway, so the largest call
// a client sends is one the server can take.
bool fitsTransactionSpace(size_t dataSize, size_t objectCount, bool oneway);

// Null when the header is acceptable for a message of `expectedType`, else why not.
const char* checkHeader(const Header& header, uint32_t expectedType);

// Sends one message. With timeoutMs 0 it never waits: WOULD_BLOCK when the socket has no room.
// Otherwise it waits for room up to timeoutMs (-1: without limit), then TIMED_OUT.
// DEAD_OBJECT when the peer is gone; FAILED_TRANSACTION when the parcel exceeds the limits or
// the socket refuses the message.
[[nodiscard]] status_t send(int fd, const Header& header, const Parcel& parcel, int timeoutMs);

// Takes the next message. WOULD_BLOCK when there is none, DEAD_OBJECT when the peer closed
// the connection, BAD_VALUE (with *why) when the message is malformed, oversized or empty; every
// descriptor it brought is closed then. On success the parcel owns the descriptors.
// With `wait`, waits for the message on a blocking socket instead of giving WOULD_BLOCK.
// At most `maxDescriptors` of the message's descriptors (its payload file counted) enter this
// process; a message with more is refused as having too many, and the kernel closes the rest.
[[nodiscard]] status_t receive(int fd, uint32_t expectedType, Header* header, Parcel* parcel,
                               const char** why, bool wait = false,
                               size_t maxDescriptors = kMaxObjects + 1);

}  // namespace wire
}  // namespace android
