// oxa-bench-first SHARED_FD event LIBRARY | SHARED_FD connect|connect-logged SOCKET_PATH SIZE:
// the first call of a new process, which oxa-bench execs afresh for every sample, so that it
// inherits nothing the driver loaded or made (the time zone, the library's connections, warm
// allocator pools).
//
// event: loads LIBRARY with dlopen and makes one SceneKnowledgeProvider_notifyChange; the
// samples are the load and the call, in ns. The program does not link the library, so the
// load is its whole load.
// connect: the old floor of the first call, as bare as it gets: a SOCK_SEQPACKET socket, a
// connect to a listener at SOCKET_PATH and one send of SIZE bytes; the sample is their time in
// ns. connect-logged: the fair floor, the same after the first log line that the call must
// write: the reporter's line on stderr, stamped in local time and formatted as the log formats
// it (the program links no log library, so the line is made here with the least work).

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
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
        (void)fprintf(stderr, "oxa-bench-first: %s\n", dlerror());
        return 1;
    }
    const auto notify =
            reinterpret_cast<NotifyChange>(dlsym(handle, "SceneKnowledgeProvider_notifyChange"));
    if (notify == nullptr) {
        (void)fprintf(stderr, "oxa-bench-first: %s\n", dlerror());
        return 1;
    }
    const uint64_t callStart = oxa_bench::monotonicNs();
    notify(android::WAKELOCK, android::ACQUIRE, 0);
    const uint64_t called = oxa_bench::monotonicNs();
    oxa_bench::addSample(shared, int64_t(loaded - loadStart));
    oxa_bench::addSample(shared, int64_t(called - callStart));
    return 0;
}

// The reporter's line, as "MM-DD HH:MM:SS.mmm  PID  TID I SceneKnowledgeProvider: text".
void writeFirstLine() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    (void)strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
    char line[256];
    const int n = snprintf(line, sizeof(line),
                           "%s.%03ld %5d %5d I SceneKnowledgeProvider: SKP: notifyChange(%d, %d, "
                           "%d)\n",
                           stamp, long(now.tv_nsec / 1000000), int(getpid()),
                           int(syscall(SYS_gettid)), android::WAKELOCK, android::ACQUIRE, 0);
    if (n > 0 && write(STDERR_FILENO, line, size_t(n)) < 0) return;  // dropped, as the log would
}

int firstConnect(oxa_bench::Shared* shared, const char* path, size_t size, bool logged) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address.sun_path)) return 1;
    strcpy(address.sun_path, path);
    std::vector<char> message(size, 'm');
    const uint64_t start = oxa_bench::monotonicNs();
    if (logged) writeFirstLine();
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
    const bool logged = argc >= 5 && strcmp(argv[2], "connect-logged") == 0;
    if (argc >= 5 && (logged || strcmp(argv[2], "connect") == 0)) {
        return firstConnect(oxa_bench::attachShared(atoi(argv[1])), argv[3],
                            size_t(strtoul(argv[4], nullptr, 10)), logged);
    }
    (void)fprintf(
            stderr,
            "usage: oxa-bench-first SHARED_FD event LIBRARY | SHARED_FD connect|connect-logged"
            " PATH SIZE (run by oxa-bench)\n");
    return 2;
}
