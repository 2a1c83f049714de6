// dumpsys: asks binder services to describe themselves.
//
//   dumpsys NAME [ARGS...]   sends NAME the dump request with this program's standard output
//                            as the descriptor to write to, and ARGS as its arguments
//   dumpsys -l               lists the services that answer
//   dumpsys                  dumps every service that answers, each under a header
//
// A NAME that nothing answers is reported on stderr, with exit status 1. The services are
// those of $OXA_BINDER_DIR.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Vector.h>

using namespace android;

namespace {

// Both the service and this program write to standard output: what is buffered here must go
// out before the service writes.
void flushOut() { fflush(stdout); }

status_t dumpOne(const sp<IBinder>& service, const Vector<String16>& args) {
    flushOut();
    return service->dump(STDOUT_FILENO, args);
}

void reportFailure(const char* name, status_t status) {
    // Most statuses are negated errno values; the binder ones near INT32_MIN are not.
    if (status < 0 && status > -4096) {
        fprintf(stderr, "Error dumping service info: (%s) %s\n", strerror(-status), name);
    } else {
        fprintf(stderr, "Error dumping service info: (status %d) %s\n", int(status), name);
    }
}

int dumpAll(bool namesOnly) {
    const sp<IServiceManager> sm = defaultServiceManager();
    const Vector<String16> names = sm->listServices();
    if (namesOnly) {
        printf("Currently running services:\n");
        for (const String16& name : names) printf("  %s\n", String8(name).string());
        return 0;
    }
    int result = 0;
    for (const String16& name : names) {
        const String8 name8(name);
        const sp<IBinder> service = sm->checkService(name);
        if (service == nullptr) continue;
        printf("-------------------------------------------------------------------------------\n");
        printf("DUMP OF SERVICE %s:\n", name8.string());
        const status_t status = dumpOne(service, Vector<String16>());
        if (status != NO_ERROR) {
            reportFailure(name8.string(), status);
            result = 1;
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return dumpAll(false);
    if (argc == 2 && strcmp(argv[1], "-l") == 0) return dumpAll(true);
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        printf("usage: dumpsys [-l | SERVICE [ARGS...]]\n");
        return 0;
    }
    const char* name = argv[1];
    const sp<IBinder> service = defaultServiceManager()->checkService(String16(name));
    if (service == nullptr) {
        fprintf(stderr, "Can't find service: %s\n", name);
        return 1;
    }
    Vector<String16> args;
    for (int i = 2; i < argc; ++i) args.add(String16(argv[i]));
    const status_t status = dumpOne(service, args);
    if (status != NO_ERROR) {
        reportFailure(name, status);
        return 1;
    }
    return 0;
}
