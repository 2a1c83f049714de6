// cmd: runs a binder service's shell command, as the platform's `cmd` does.
//
//   cmd NAME [ARGS...]   sends NAME the shell-command transaction with this program's stdin,
//                        stdout and stderr and ARGS; the service writes its text there itself
//   cmd -l               lists the services that answer
//
// Nothing is printed on success: the exit status is the command's result (cut to 8 bits, as
// any exit status is). The platform's `cmd` gets that result through a result receiver that
// it passes along; the binder stand-in carries no binder objects, so here the result comes
// back as the transaction's status. No service named gives the platform's message and status
// 20, and so does a service that nothing answers. When the service folder ($OXA_BINDER_DIR)
// is missing or unusable, stderr also says which folder and why.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include "ServiceDirectoryCheck.h"

using namespace android;

namespace {

// The platform's status for a service that cannot be found or reached.
constexpr int kExitNoService = 20;

void printUsage(FILE* out) {
    (void)fprintf(out,
                  "usage: cmd NAME [ARGS...]   run the shell command of service NAME with ARGS\n"
                  "       cmd -l               list the services that answer\n"
                  "The service writes to this program's stdout and stderr; the exit status is the\n"
                  "command's result, 20 when no service is named or NAME is not found.\n"
                  "Services are those of $OXA_BINDER_DIR.\n");
}

// Names the service folder on stderr when it is missing or unusable, in the words the other
// tools use; true when it is usable.
bool checkFolder() {
    const oxa_tools::ServiceDirectoryState dir = oxa_tools::checkServiceDirectory();
    if (dir.usable()) return true;
    (void)fprintf(stderr, "cmd: no services in %s\n", dir.describe().c_str());
    return false;
}

int listServices() {
    if (!checkFolder()) return kExitNoService;
    const sp<IServiceManager> sm = defaultServiceManager();
    // In name order, as the service manager lists them.
    const Vector<String16> names = sm->listServices();
    printf("Currently running services:\n");
    for (const String16& name : names) {
        if (sm->checkService(name) != nullptr) printf("  %s\n", String8(name).string());
    }
    return 0;
}

// A descriptor for the service to use in place of one of ours that is closed.
int usableDescriptor(int fd, int flags) {
    if (fcntl(fd, F_GETFD) != -1) return fd;
    return open("/dev/null", flags | O_CLOEXEC);
}

int runCommand(int argc, char** argv) {
    const char* name = argv[1];
    const sp<IBinder> service = defaultServiceManager()->checkService(String16(name));
    if (service == nullptr) {
        (void)fprintf(stderr, "cmd: Can't find service: %s\n", name);
        checkFolder();
        return kExitNoService;
    }
    Vector<String16> args;
    for (int i = 2; i < argc; ++i) args.add(String16(argv[i]));
    const status_t result = IBinder::shellCommand(service, usableDescriptor(STDIN_FILENO, O_RDONLY),
                                                  usableDescriptor(STDOUT_FILENO, O_WRONLY),
                                                  usableDescriptor(STDERR_FILENO, O_WRONLY), args);
    // Only the transport's own failures are told here; a command's result is its own to tell.
    if (result == DEAD_OBJECT || result == FAILED_TRANSACTION) {
        (void)fprintf(stderr, "cmd: Failure calling service %s: %s (%d)\n", name,
                      result == DEAD_OBJECT ? "the service died" : "Failed transaction",
                      int(result));
    }
    return int(result);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of our output that has gone gives EPIPE, never the end of this process.
    (void)signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        (void)fprintf(stderr, "cmd: No service specified; use -l to list all services\n");
        return kExitNoService;
    }
    const std::string first = argv[1];
    if (first == "-l" && argc == 2) return listServices();
    if (first == "-h" || first == "--help") {
        printUsage(stdout);
        return 0;
    }
    if (first == "--version") {
        printf("cmd %s\n", OXA_VERSION);
        return 0;
    }
    return runCommand(argc, argv);
}
