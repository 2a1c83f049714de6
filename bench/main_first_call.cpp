// oxa-bench-first SHARED_FD event LIBRARY | SHARED_FD connect SOCKET_PATH SIZE: the first call
// of a new process, which oxa-bench execs afresh for every sample, so that it inherits nothing
// the driver loaded or made (the time zone, the library's connections, warm allocator pools).
//
// event: loads LIBRARY with dlopen and makes one SceneKnowledgeProvider_notifyChange; the
// samples are the load and the call, in ns. The program does not link the library, so the
// load is its whole load.
// connect: the floor of the first call, as bare as it gets: a SOCK_SEQPACKET socket, a connect
// to a listener at SOCKET_PATH and one send of SIZE bytes; the sample is their time in ns.

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppInfo.h"
#include "BenchShared.h"
#include "Roles.h"

namespace {

using NotifyChange = void (*)(int32_t, int32_t, int32_t);

int firstEvent(oxa_bench::Shared* shared, const char* library) {
    const uint64_t loadStart = oxa_bench::monotonicNs();
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    const uint64_t loaded = oxa_bench::monotonicNs();
    if (handle == nullptr) {
        fprintf(stderr, "oxa-bench-first: %s\n", dlerror());
        return 1;
    }
    const auto notify =
            reinterpret_cast<NotifyChange>(dlsym(handle, "SceneKnowledgeProvider_notifyChange"));
    if (notify == nullptr) {
        fprintf(stderr, "oxa-bench-first: %s\n", dlerror());
        return 1;
    }
    const uint64_t callStart = oxa_bench::monotonicNs();
    notify(android::WAKELOCK, android::ACQUIRE, 0);
    const uint64_t called = oxa_bench::monotonicNs();
    oxa_bench::addSample(shared, int64_t(loaded - loadStart));
    oxa_bench::addSample(shared, int64_t(called - callStart));
    return 0;
}

int firstConnect(oxa_bench::Shared* shared, const char* path, size_t size) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path)) return 1;
    strcpy(address.sun_path, path);
    std::vector<char> message(size, 'm');
    const uint64_t start = oxa_bench::monotonicNs();
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool sent =
            fd >= 0 &&
            connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0 &&
            send(fd, message.data(), size, MSG_NOSIGNAL) == ssize_t(size);
    const uint64_t done = oxa_bench::monotonicNs();
    if (!sent) {
        perror("oxa-bench-first: connect and send");
        return 1;
    }
    oxa_bench::addSample(shared, int64_t(done - start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && strcmp(argv[2], "event") == 0) {
        return firstEvent(oxa_bench::attachShared(atoi(argv[1])), argv[3]);
    }
    if (argc >= 5 && strcmp(argv[2], "connect") == 0) {
        return firstConnect(oxa_bench::attachShared(atoi(argv[1])), argv[3],
                            size_t(strtoul(argv[4], nullptr, 10)));
    }
    fprintf(stderr,
            "usage: oxa-bench-first SHARED_FD event LIBRARY | SHARED_FD connect PATH SIZE"
            " (run by oxa-bench)\n");
    return 2;
}
