#include "RawRecord.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FuzzEnv.h"

namespace oxa_fuzz {

bool sendRecord(int socket, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    std::vector<uint8_t> control(fds.empty() ? 0 : CMSG_SPACE(fds.size() * sizeof(int)));
    struct iovec iov = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    return sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(bytes.size());
}

int memfdWith(const std::vector<uint8_t>& content, size_t size) {
    const int fd = memfd_create("fuzz-payload", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create: %s", strerror(errno));
    FUZZ_CHECK(ftruncate(fd, off_t(size)) == 0, "ftruncate: %s", strerror(errno));
    const size_t written = content.size() < size ? content.size() : size;
    FUZZ_CHECK(written == 0 || pwrite(fd, content.data(), written, 0) == ssize_t(written),
               "pwrite: %s", strerror(errno));
    return fd;
}

}  // namespace oxa_fuzz
