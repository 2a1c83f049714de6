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

#define LOG_TAG "orvexa-host"

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "OrvexaService.h"

// On this workstation the service directory and the simulated device live in folders of the
// session's own; on a device neither exists and the platform's service manager serves.
#ifdef OXA_HOST_BUILD
#include <oxa_host/Paths.h>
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

void printUsage(FILE* out) {
    fprintf(out,
            "usage: orvexa-host [--debug] [-h | --help | --version]\n"
            "Serves OrvexaService in $OXA_BINDER_DIR on the device in $OXA_DEVICE_ROOT until "
            "killed.\nLogs in logcat format on stderr.\n"
            "  --debug  start in debug mode (debug level %d), from the first sample on\n",
            int(OrvexaService::kDebugLevelVerbose));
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
    fflush(stderr);
    _exit(status);
}

// Debug mode through the very transaction a caller sends for it, so it is set, and logged,
// as that one is. Through IBinder, whose type the binder library exports: the library's own
// types stay its own (see liboxa.map), and the sanitizers' type checks must find them.
void setDebugMode(IBinder* service) {
    Parcel data;
    data.writeInterfaceToken(service->getInterfaceDescriptor());
    data.writeInt32(OrvexaService::kDebugLevelVerbose);
    service->transact(OrvexaService::kSetDebugLevelTransaction, data, nullptr,
                      IBinder::FLAG_ONEWAY);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of stderr or of a dump that has gone must give this process EPIPE, not end it,
    // from its first line on (the thread pool sets the same, but only once it starts).
    signal(SIGPIPE, SIG_IGN);
    bool debug = false;
    if (argc > 1 && std::string(argv[1]) == "--debug") {
        debug = true;
        --argc;
        ++argv;
    }
    if (argc > 1) {
        const std::string arg = argv[1];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--version") {
            printf("orvexa-host %s\n", OXA_VERSION);
            return 0;
        }
        fprintf(stderr, "orvexa-host: unexpected argument '%s'\n", arg.c_str());
        printUsage(stderr);
        return kExitUsage;
    }

    const String16 name(kOrvexaServiceName);
    const std::string binderDir = serviceDirectory();
    sp<IServiceManager> sm = defaultServiceManager();
    if (sm == nullptr) {
        ALOGE("no service manager for %s", binderDir.c_str());
        return kExitRefused;
    }
    if (sm->checkService(name) != nullptr) {
        ALOGE("%s is already served by a live process in %s; stop that host first",
              kOrvexaServiceName, binderDir.c_str());
        return kExitRefused;
    }

    if (!prepareDeviceRoot()) return kExitRefused;

    // The strong pointer takes the first reference, which starts the sampling thread; debug
    // mode goes in before it, so that the first sample is traced too.
    OrvexaService* const constructed = new OrvexaService();
    if (debug) setDebugMode(constructed);
    sp<OrvexaService> service = constructed;
    const status_t err = sm->addService(name, service);
    if (err != NO_ERROR) {
        ALOGE("cannot register %s in %s: status %d (%s)", kOrvexaServiceName, binderDir.c_str(),
              int(err), statusText(err));
        exitNow(kExitRefused);
    }
    ALOGI("%s registered in %s, pid %d", kOrvexaServiceName, binderDir.c_str(), int(getpid()));

    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    exitNow(0);  // joinThreadPool does not return
}
