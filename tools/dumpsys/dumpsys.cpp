// dumpsys: asks binder services to describe themselves.
//
//   dumpsys [-t SECONDS | -T MS] NAME [ARGS...]
//                            sends NAME the dump request with ARGS as its arguments; the
//                            service's text is copied to standard output unchanged
//   dumpsys [-t SECONDS | -T MS] [--skip NAMES]
//                            dumps every service that answers (but those in the comma-separated
//                            NAMES), each under a header and over a line with its duration
//   dumpsys -l               lists the services that answer
//
// The service writes into a pipe that this program copies to standard output, so a service
// whose dump hangs costs at most the timeout (default 10 s): dumpsys then says so and goes on.
// A NAME that nothing answers, a failed dump and a timeout give exit status 1; a usage error
// gives 2. The services are those of $OXA_BINDER_DIR; a listing that cannot be read and a NAME
// not found name that folder, and say why it cannot be used.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <android-base/file.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include "OutputCheck.h"
#include "ServiceDirectoryCheck.h"

using namespace android;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr long kDefaultTimeoutMs = 10000;
constexpr char kSeparator[] =
        "-------------------------------------------------------------------------------";

void printUsage(FILE* out) {
    (void)fprintf(
            out,
            "usage: dumpsys\n"
            "         To dump all services.\n"
            "or:\n"
            "       dumpsys [-t TIMEOUT_SEC | -T TIMEOUT_MS] [--help | --version | -l |\n"
            "               --skip SERVICES | SERVICE [ARGS]]\n"
            "         --help: shows this help\n"
            "         --version: shows the version of this program\n"
            "         -l: only list services, do not dump them\n"
            "         -t TIMEOUT_SEC: TIMEOUT to use in seconds instead of default 10 seconds\n"
            "         -T TIMEOUT_MS: TIMEOUT to use in milliseconds instead of default 10 "
            "seconds\n"
            "         --skip SERVICES: dumps all services but SERVICES (comma-separated list)\n"
            "         SERVICE [ARGS]: dumps only service SERVICE, optionally passing ARGS to it\n");
}

int usageError(const std::string& what) {
    (void)fprintf(stderr, "dumpsys: %s\n", what.c_str());
    printUsage(stderr);
    return kExitUsage;
}

struct Options {
    long timeoutMs = kDefaultTimeoutMs;
    bool list = false;
    bool help = false;
    bool version = false;
    std::set<std::string> skip;
    int first = 0;  // index of SERVICE in argv, or 0 for every service
};

bool parseTimeout(const char* text, long scale, long* outMs) {
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > 86400000L / scale) {
        return false;
    }
    *outMs = value * scale;
    return true;
}

std::set<std::string> splitNames(const std::string& list) {
    std::set<std::string> names;
    size_t start = 0;
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
        names.insert(list.substr(start, comma - start));
    }
    names.insert(list.substr(start));
    return names;
}

// The platform tool's options that this one does not have.
bool isUnsupportedPlatformOption(const std::string& arg) {
    static const std::set<std::string> kOptions = {"--priority",  "--proto",   "--pid",  "--thread",
                                                   "--stability", "--clients", "--dump", "-c"};
    return kOptions.count(arg) != 0;
}

// Fills `options`; returns 0 or the exit status of a usage error.
int parseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options->help = true;
            return 0;
        }
        if (arg == "--version") {
            options->version = true;
            return 0;
        }
        if (arg == "-t" || arg == "-T") {
            const long scale = arg == "-t" ? 1000 : 1;
            if (i + 1 >= argc) return usageError("option " + arg + " needs a value");
            if (!parseTimeout(argv[++i], scale, &options->timeoutMs)) {
                return usageError(std::string("bad timeout for ") + arg + ": '" + argv[i] +
                                  "' (a whole number above 0)");
            }
            continue;
        }
        if (arg == "-l") {
            options->list = true;
            continue;
        }
        if (arg == "--skip") {
            if (i + 1 >= argc) return usageError("option --skip needs SERVICES");
            options->skip = splitNames(argv[++i]);
            continue;
        }
        if (isUnsupportedPlatformOption(arg)) return usageError("unsupported option: " + arg);
        if (arg.size() > 1 && arg[0] == '-') return usageError("unrecognized option '" + arg + "'");
        options->first = i;
        break;
    }
    if (options->first != 0 && (options->list || !options->skip.empty())) {
        return usageError(std::string(options->list ? "-l" : "--skip") +
                          " does not go with a SERVICE");
    }
    return 0;
}

void reportFailure(const char* name, status_t status) {
    // Most statuses are negated errno values; the binder ones near INT32_MIN are not.
    if (status < 0 && status > -4096) {
        (void)fprintf(stderr, "Error dumping service info: (%s) %s\n", strerror(-status), name);
    } else {
        (void)fprintf(stderr, "Error dumping service info: (status %d) %s\n", int(status), name);
    }
}

// The state a dump thread shares with the copying thread. Shared, because a dump that timed
// out goes on in its thread, which is left behind.
struct DumpCall {
    std::atomic<bool> done{false};
    std::atomic<status_t> status{NO_ERROR};
};

enum class DumpResult { kOk, kFailed, kTimedOut };

// Dumps `service` into a pipe on a thread of its own and copies the pipe to standard output
// until the dump has returned and the pipe is drained, or until `timeoutMs` has passed.
DumpResult dumpOne(const char* name, const sp<IBinder>& service, const Vector<String16>& args,
                   long timeoutMs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        (void)fprintf(stderr, "dumpsys: cannot make a pipe for %s: %s\n", name, strerror(errno));
        return DumpResult::kFailed;
    }
    const int readFd = fds[0];
    const int writeFd = fds[1];
    auto call = std::make_shared<DumpCall>();
    // The thread owns the write end: the pipe reaches its end once the service has closed its
    // copy and the thread has closed this one.
    std::thread([call, service, args, writeFd] {
        call->status = service->dump(writeFd, args);
        close(writeFd);
        call->done = true;
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buf[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {readFd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline check above ends the wait
        const ssize_t n = read(readFd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!base::WriteFully(STDOUT_FILENO, buf, size_t(n))) break;
    }
    close(readFd);
    // The pipe ends when the service closed its copy, and the call returns right after; a
    // copy that stopped early (standard output closed) still waits no longer than the timeout.
    while (!timedOut && !call->done) {
        if (std::chrono::steady_clock::now() >= deadline) timedOut = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (timedOut) {
        printf("\n*** SERVICE '%s' DUMP TIMEOUT (%ldms) EXPIRED ***\n\n", name, timeoutMs);
        (void)fflush(stdout);
        return DumpResult::kTimedOut;
    }
    if (call->status != NO_ERROR) {
        reportFailure(name, call->status);
        return DumpResult::kFailed;
    }
    return DumpResult::kOk;
}

std::string wallClockNow() {
    const time_t now = time(nullptr);
    struct tm local;
    char text[32];
    localtime_r(&now, &local);
    (void)strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// False, with the folder and its problem on stderr, when the services cannot be listed at all:
// an empty list would read as "nothing runs" where the folder is wrong.
bool canList() {
    const oxa_tools::ServiceDirectoryState dir = oxa_tools::checkServiceDirectory();
    if (dir.usable()) return true;
    (void)fprintf(stderr, "dumpsys: cannot list services: no services in %s\n",
                  dir.describe().c_str());
    return false;
}

int listNames() {
    if (!canList()) return kExitFailed;
    const Vector<String16> names = defaultServiceManager()->listServices();
    printf("Currently running services:\n");
    for (const String16& name : names) printf("  %s\n", String8(name).string());
    return 0;
}

int dumpAll(const Options& options) {
    if (!canList()) return kExitFailed;
    const sp<IServiceManager> sm = defaultServiceManager();
    const Vector<String16> names = sm->listServices();
    int result = 0;
    for (const String16& name : names) {
        const String8 name8(name);
        if (options.skip.count(name8.string()) != 0) continue;
        const sp<IBinder> service = sm->checkService(name);
        if (service == nullptr) continue;
        printf("%s\nDUMP OF SERVICE %s:\n", kSeparator, name8.string());
        (void)fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        if (dumpOne(name8.string(), service, Vector<String16>(), options.timeoutMs) !=
            DumpResult::kOk) {
            result = kExitFailed;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        printf("--------- %.3fs was the duration of dumpsys %s, ending at: %s\n", took.count(),
               name8.string(), wallClockNow().c_str());
        (void)fflush(stdout);
    }
    return result;
}

int dumpNamed(int argc, char** argv, const Options& options) {
    const char* name = argv[options.first];
    const sp<IBinder> service = defaultServiceManager()->checkService(String16(name));
    if (service == nullptr) {
        (void)fprintf(stderr, "Can't find service: %s\ndumpsys: looked in %s\n", name,
                      oxa_tools::checkServiceDirectory().describe().c_str());
        return kExitFailed;
    }
    Vector<String16> args;
    for (int i = options.first + 1; i < argc; ++i) args.add(String16(argv[i]));
    return dumpOne(name, service, args, options.timeoutMs) == DumpResult::kOk ? 0 : kExitFailed;
}

int run(int argc, char** argv) {
    Options options;
    const int parsed = parseArguments(argc, argv, &options);
    if (parsed != 0) return parsed;
    if (options.help) {
        printUsage(stdout);
        return 0;
    }
    if (options.version) {
        printf("dumpsys %s\n", OXA_VERSION);
        return 0;
    }
    if (options.list) return listNames();
    if (options.first == 0) return dumpAll(options);
    return dumpNamed(argc, argv, options);
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    // A listing or a dump's heading lost on stdout is a failure, not an empty success.
    const bool written = oxa_tools::stdoutWritten("dumpsys");
    // A dump that timed out still runs in its thread: leave without the static destructors it
    // could meet on its way.
    (void)fflush(stderr);
    _exit(status == 0 && !written ? kExitFailed : status);
}
