/*
 * Reads a queued record's header with MSG_PEEK, so a receiver can count its descriptors before
 * receiving or discarding it.
 */
#include "WirePeek.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <binder/IBinder.h>

namespace android {
namespace wire {

status_t peekHeader(int fd, Header* header) {
    ssize_t n;
    do {
        // No control buffer: the descriptors stay with the message.
        n = recv(fd, header, sizeof(*header), MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WOULD_BLOCK;
    // A hang-up reads as 0 bytes and other errors as -1, so both end here.
    if (n != ssize_t(sizeof(*header))) return BAD_VALUE;
    return NO_ERROR;
}

size_t descriptorsOf(const Header& header) {
    // Three objects with a kMemfd payload make 4.
    return size_t(header.objectCount) + (header.payload == kMemfd ? 1 : 0);
}

void discardMessage(int fd) {
    uint8_t byte;
    ssize_t n;
    do {
        // One byte is enough: reading a SOCK_SEQPACKET record drops whatever part of it does not
        // fit.
        n = recv(fd, &byte, sizeof(byte), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
}

bool codeTakesDescriptors(uint32_t code) {
    return code != IBinder::PING_TRANSACTION && code != IBinder::INTERFACE_TRANSACTION &&
           code != IBinder::SYSPROPS_TRANSACTION;
}

}  // namespace wire
}  // namespace android
