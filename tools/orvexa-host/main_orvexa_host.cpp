// orvexa-host: the host process of the scene service on this workstation.
//
// It makes the one OrvexaService, registers it as "OrvexaService" in $OXA_BINDER_DIR and
// serves binder transactions until it is killed. Everything it says goes to the log, which
// here is logcat's threadtime format on stderr.
//
// A second host on the same names must not start: constructing the service makes the GPU
// driver (re)create its event node, which would take the node away from the host that runs.
// So the name is checked before anything is constructed.
//
// The device root is made ready first: a fresh root gets the files of an idle device, and a
// root that cannot be made or written stops the host, since every sample would fail.
//
// Once it serves, it logs that it is ready and, with --ready-fd N, writes "ready PID" to the
// descriptor N and closes it, so that a script waits for that line (or for the end of the file
// or pipe: the host has exited) instead of polling the name, which an older host may hold.
// SIGTERM and SIGINT end it with a log line: they are blocked in every thread and read from a
// signalfd by a thread of their own, so that nothing is logged from a signal handler.

#define LOG_TAG "orvexa-host"

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "OrvexaService.h"

// On this workstation the service directory and the simulated device live in folders of the
// session's own; on a device neither exists and the platform's service manager serves.
#ifdef OXA_HOST_BUILD
#include <binder/BpBinder.h>
#include <oxa_host/Paths.h>
#include <oxa_host/PrivateDirectory.h>
#include <sim/SimDevice.h>
#endif

// The version comes from the CMake project; a platform tree's build does not set it.
#ifndef OXA_VERSION
#define OXA_VERSION "(platform build)"
#endif

using namespace android;

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr int kNoReadyFd = -1;

struct HostOptions {
    int readyFd = kNoReadyFd;  // where "ready PID" goes once the host serves
    bool debug = false;        // debug mode from the first sample on
};

void printUsage(FILE* out) {
    (void)fprintf(
            out,
            "usage: orvexa-host [--debug] [--ready-fd N] [-h | --help | --version]\n"
            "Serves OrvexaService in $OXA_BINDER_DIR on the device in $OXA_DEVICE_ROOT until "
            "killed.\nLogs in logcat format on stderr.\n"
            "  --debug       start in debug mode (debug level %d), from the first sample on\n"
            "  --ready-fd N  once serving, write \"ready PID\" to descriptor N and close it\n",
            int(OrvexaService::kDebugLevelVerbose));
}

int usageError(const std::string& message) {
    (void)fprintf(stderr, "orvexa-host: %s\n", message.c_str());
    printUsage(stderr);
    return kExitUsage;
}

// An open descriptor number for --ready-fd, or kNoReadyFd.
int parseReadyFd(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long fd = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || fd < 0 || fd > INT32_MAX) return kNoReadyFd;
    // Not the log's own descriptor, which closing would silence.
    if (fd == STDERR_FILENO || fcntl(int(fd), F_GETFD) < 0) return kNoReadyFd;
    return int(fd);
}

// Fills `options`; returns -1 to go on, else the status to exit with.
int parseArguments(int argc, char** argv, HostOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--version") {
            printf("orvexa-host %s\n", OXA_VERSION);
            return 0;
        }
        if (arg == "--debug") {
            options->debug = true;
            continue;
        }
        if (arg == "--ready-fd") {
            if (i + 1 >= argc) return usageError("--ready-fd needs a descriptor number");
            options->readyFd = parseReadyFd(argv[++i]);
            if (options->readyFd == kNoReadyFd) {
                return usageError(
                        std::string("--ready-fd needs an open descriptor other than 2, got '") +
                        argv[i] + "'");
            }
            // The service's own children, if any, do not get it.
            fcntl(options->readyFd, F_SETFD, FD_CLOEXEC);
            continue;
        }
        return usageError("unexpected argument '" + arg + "'");
    }
    return -1;
}

// What a failed addService means; socket errors come as -errno.
const char* statusText(status_t err) {
    if (err == ALREADY_EXISTS) return "another live host took the name";
    if (err < 0 && err > -4096) return strerror(-err);
    return "binder error";
}

// The device files the simulated vendor libraries read; false (logged) when the root is
// unusable.
bool prepareDeviceRoot() {
#ifndef OXA_HOST_BUILD
    return true;
#else
    char report[1024];
    if (kel_sim_prepare_device(report, sizeof(report)) != 0) {
        ALOGE("the device root is unusable: %s", report);
        return false;
    }
    if (report[0] != '\0') ALOGI("%s", report);
    return true;
#endif
}

// The pid of the process that serves `binder`, or -1 where the binder does not say.
pid_t servingPid(const sp<IBinder>& binder) {
#ifdef OXA_HOST_BUILD
    const BpBinder* remote = binder->remoteBinder();
    return remote != nullptr ? remote->serverPid() : -1;
#else
    (void)binder;
    return -1;
#endif
}

// False (logged) when the service directory cannot be used: missing with its parent missing
// too, said naming the parent where registering would fail later with a bare "No such file or
// directory" (only the last level is ever made), or refused as the binder refuses it, with
// how to mend it. Made here when it is missing, as registering would make it.
bool serviceDirectoryUsable(const std::string& dir) {
#ifdef OXA_HOST_BUILD
    struct stat st;
    const size_t slash = dir.find_last_not_of('/', dir.rfind('/'));
    const std::string parent = slash == std::string::npos ? "/" : dir.substr(0, slash + 1);
    if (stat(dir.c_str(), &st) != 0 && errno == ENOENT && stat(parent.c_str(), &st) != 0 &&
        errno == ENOENT) {
        ALOGE("cannot make the service directory %s: its parent %s does not exist; make the "
              "parent or set OXA_BINDER_DIR to a folder that can be made",
              dir.c_str(), parent.c_str());
        return false;
    }
    std::string problem;
    const int opened = oxa_host::openPrivateDirectory(dir, "the service directory", &problem);
    if (opened < 0) {
        ALOGE("%s", problem.c_str());
        return false;
    }
    close(opened);
    return true;
#else
    (void)dir;
    return true;
#endif
}

std::string serviceDirectory() {
#ifdef OXA_HOST_BUILD
    return oxa_host::binderDir();
#else
    return "the service manager";
#endif
}

// Ends the process without running static destructors: the sampling thread has started by
// now and keeps using the service and the log while the process goes down.
[[noreturn]] void exitNow(int status) {
    (void)fflush(stderr);
    _exit(status);
}

// Debug mode through the very transaction a caller sends for it, so it is set, and logged,
// as that one is. Through IBinder, whose type the binder library exports: the library's own
// types stay its own (see liboxa.map), and the sanitizers' type checks must find them.
// Its status is not dropped: a host asked for debug mode that serves without it would give a
// log whose traces replay cannot read, and nothing would say why.
bool setDebugMode(IBinder* service) {
    Parcel data;
    data.writeInterfaceToken(service->getInterfaceDescriptor());
    data.writeInt32(OrvexaService::kDebugLevelVerbose);
    const status_t err = service->transact(OrvexaService::kSetDebugLevelTransaction, data, nullptr,
                                           IBinder::FLAG_ONEWAY);
    if (err != NO_ERROR) {
        ALOGE("cannot set debug mode: status %d (%s)", int(err), statusText(err));
        return false;
    }
    return true;
}

// The next of the blocked `signals`, read from the signalfd `fd`; its sender's pid in *sender.
// A read of a signalfd fails only on a signal, which is blocked here; sigwaitinfo stands in
// should it fail all the same, so that the signals are never left blocked with no one waiting.
int waitForSignal(int fd, const sigset_t& signals, pid_t* sender) {
    struct signalfd_siginfo info;
    ssize_t n;
    do {
        n = read(fd, &info, sizeof(info));
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof(info))) {
        *sender = pid_t(info.ssi_pid);
        return int(info.ssi_signo);
    }
    const int err = n < 0 ? errno : EIO;
    ALOGW("cannot read the signalfd: %s; waiting for the signals with sigwaitinfo", strerror(err));
    siginfo_t waited;
    int signo;
    while ((signo = sigwaitinfo(&signals, &waited)) < 0) {
    }
    *sender = waited.si_pid;
    return signo;
}

// Ends the process by `signo`, as without the watching thread, so that a parent sees why.
[[noreturn]] void endBySignal(int signo) {
    (void)fflush(stderr);
    (void)signal(signo, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    (void)raise(signo);
    _exit(128 + signo);
}

// Blocks SIGTERM and SIGINT in this thread and so in every thread it starts from now on, and
// starts the thread that ends the process when one of them comes. Call before any thread.
void watchTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        ALOGW("no signalfd (%s): SIGTERM and SIGINT end the host without a line", strerror(err));
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return;
    }
    std::thread([fd, signals] {
        pid_t sender = 0;
        const int signo = waitForSignal(fd, signals, &sender);
        ALOGI("%s from pid %d: %s stops serving", signo == SIGTERM ? "SIGTERM" : "SIGINT",
              int(sender), kOrvexaServiceName);
        endBySignal(signo);
    }).detach();
}

// Says that the host serves: a log line, and "ready PID" on the descriptor of --ready-fd.
void announceReady(int readyFd, const std::string& binderDir) {
    ALOGI("ready: serving %s in %s, pid %d", kOrvexaServiceName, binderDir.c_str(), int(getpid()));
    if (readyFd == kNoReadyFd) return;
    char line[32];
    const int length = snprintf(line, sizeof(line), "ready %d\n", int(getpid()));
    if (write(readyFd, line, size_t(length)) != ssize_t(length)) {
        const int err = errno;
        ALOGW("cannot write the ready line to fd %d: %s", readyFd, strerror(err));
    }
    close(readyFd);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of stderr or of a dump that has gone must give this process EPIPE, not end it,
    // from its first line on (the thread pool sets the same, but only once it starts).
    (void)signal(SIGPIPE, SIG_IGN);
    HostOptions options;
    const int parsed = parseArguments(argc, argv, &options);
    if (parsed >= 0) return parsed;
    watchTerminationSignals();

    const String16 name(kOrvexaServiceName);
    const std::string binderDir = serviceDirectory();
    // Both folders are looked at before anything else, and what is wrong with either is said
    // at once, each with how to mend it, so that one start tells all that is in the way.
    const bool serviceDirectoryOk = serviceDirectoryUsable(binderDir);
    const bool deviceRootOk = prepareDeviceRoot();
    if (!serviceDirectoryOk || !deviceRootOk) return kExitRefused;
    sp<IServiceManager> sm = defaultServiceManager();
    if (sm == nullptr) {
        ALOGE("no service manager for %s", binderDir.c_str());
        return kExitRefused;
    }
    if (const sp<IBinder> running = sm->checkService(name); running != nullptr) {
        ALOGE("%s is already served by a live process (pid %d) in %s; stop that host first",
              kOrvexaServiceName, int(servingPid(running)), binderDir.c_str());
        return kExitRefused;
    }

    // The strong pointer takes the first reference, which starts the sampling thread; debug
    // mode goes in before it, so that the first sample is traced too.
    OrvexaService* const constructed = new OrvexaService();
    if (options.debug && !setDebugMode(constructed)) {
        exitNow(kExitRefused);
    }
    sp<OrvexaService> service = constructed;
    const status_t err = sm->addService(name, service);
    if (err != NO_ERROR) {
        ALOGE("cannot register %s in %s: status %d (%s)", kOrvexaServiceName, binderDir.c_str(),
              int(err), statusText(err));
        exitNow(kExitRefused);
    }
    ALOGI("%s registered in %s, pid %d", kOrvexaServiceName, binderDir.c_str(), int(getpid()));

    ProcessState::self()->startThreadPool();
    announceReady(options.readyFd, binderDir);
    IPCThreadState::self()->joinThreadPool();
    exitNow(0);  // joinThreadPool does not return
}
