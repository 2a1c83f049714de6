/*
 * Opens Unix-domain sequenced-packet connections for tests and works on them below the proxy
 * layer. rawConnect supplies the descriptor that holdConnections parks and pingAnsweredWithin uses
 * for one exchange. sendRaw and closedByServer only borrow the caller's descriptor and never close
 * it.
 */
#include "RawPeer.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "Wire.h"

using android::base::unique_fd;

namespace oxa_test {

int holdForever() {
    // Stdout is fully buffered on a pipe and this process never exits normally, so without the
    // flush a waiting parent would not see the line.
    printf("ready\n");
    (void)fflush(stdout);
    for (;;) pause();
}

int holdConnections(const std::string& path, int count) {
    std::vector<unique_fd> held;
    for (int i = 0; i < count; ++i) {
        unique_fd fd = rawConnect(path, SOCK_NONBLOCK);
        if (fd.ok()) held.push_back(std::move(fd));
    }
    // This never returns, so `held` is not destroyed and its connections stay open.
    return holdForever();
}

unique_fd rawConnect(const std::string& path, int flags) {
    unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0));
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        return unique_fd();
    }
    return fd;
}

bool sendRaw(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds, int flags) {
    struct iovec iov = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // CMSG_SPACE counts trailing padding, CMSG_LEN does not: on 64-bit Linux one descriptor gives
    // 24 and 20 bytes.
    std::vector<uint8_t> control(fds.empty() ? 0 : CMSG_SPACE(fds.size() * sizeof(int)));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    return sendmsg(fd, &msg, flags | MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool closedByServer(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kServerCloseWaitMs) <= 0) return false;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    // A waiting record gives n == 1, which counts as still open, and the read consumes that
    // record.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool pingAnsweredWithin(const std::string& path, int timeoutMs) {
    const unique_fd fd = rawConnect(path);
    if (!fd.ok()) return false;
    android::wire::Header h = {};
    h.type = android::wire::kTransaction;
    h.code = android::IBinder::PING_TRANSACTION;
    android::Parcel empty;
    if (android::wire::send(fd.get(), h, empty, timeoutMs) != android::NO_ERROR) return false;
    struct pollfd p = {fd.get(), POLLIN, 0};
    // A hang-up also makes poll return 1, so receive decides whether a reply came.
    if (poll(&p, 1, timeoutMs) != 1) return false;
    android::Parcel reply;
    const char* why = nullptr;
    return android::wire::receive(fd.get(), android::wire::kReply, &h, &reply, &why) ==
                   android::NO_ERROR &&
           h.status == android::NO_ERROR;
}

}  // namespace oxa_test
