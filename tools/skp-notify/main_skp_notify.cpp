// skp-notify: a reporting component on the command line.
//
// It loads liboxa.so with dlopen, as a reporting component does, and hands each event to the
// library's exported SceneKnowledgeProvider_notifyChange. With "-" it reads events from
// standard input and sends them all from this one process, so they share one connection.
// With --as NAME it first runs itself again under the name NAME, so that the service's
// caller filter, which reads /proc/PID/cmdline, sees NAME as the reporting process.
//
// Events are one-way: the library returns before the service has handled them, and the
// service reads the reporter's command line only when it handles an AUDIOTRACK event. A
// reporter that has exited by then shows an empty command line. So after an AUDIOTRACK event
// the program stays alive a little while (--linger) before it exits; it never waits for the
// service itself, which may be stopped.
//
// The library sends nothing, and says nothing, when the service is not registered. This
// program looks the service up itself first, so that a user learns that the events went
// nowhere.

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "EventArgs.h"
#include "ServiceDirectoryCheck.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kServiceName[] = "OrvexaService";
constexpr char kEntryPoint[] = "SceneKnowledgeProvider_notifyChange";
constexpr char kDefaultLibrary[] = "liboxa.so";
// Set across the re-exec of --as, so that a run that still sees --as stops instead of
// running itself again and again.
constexpr char kRenamedGuard[] = "OXA_SKP_NOTIFY_RENAMED";
constexpr int32_t kDefaultLingerMs = 1000;
constexpr int32_t kAudioTrackSource = 1;

using NotifyChangeFn = void (*)(int32_t source, int32_t state, int32_t value);

struct Options {
    bool help = false;
    bool version = false;
    bool fromStdin = false;
    std::string asName;
    bool haveAsName = false;
    int32_t lingerMs = kDefaultLingerMs;
    std::vector<std::string> eventWords;
    std::vector<std::string> forwarded;  // the arguments without --as, for the re-exec
};

void printUsage(FILE* out) {
    (void)fprintf(
            out,
            "usage: skp-notify SOURCE STATE [VALUE] [--as NAME] [--linger MS]\n"
            "       skp-notify - [--as NAME] [--linger MS]\n"
            "Sends events to OrvexaService through liboxa.so's %s, as a reporting\n"
            "component does. VALUE (default 0) is only logged by the library.\n"
            "  SOURCE     %s, or a 32-bit number\n"
            "  STATE      %s,\n"
            "             or a 32-bit number (decimal or 0x..., -2147483648 to 4294967295)\n"
            "  -          read one event per line from standard input (SOURCE STATE [VALUE];\n"
            "             blank lines and # comments skipped) and send all from this process\n"
            "  --as NAME  run as a process whose command line begins with NAME\n"
            "  --linger MS  after an AUDIOTRACK event, stay alive MS milliseconds (default\n"
            "             %d) so that the service can still read this process's name\n"
            "Environment: OXA_LIBOXA, the library to load (default: liboxa.so of this build);\n"
            "OXA_BINDER_DIR, where the service is looked up.\n"
            "Exit status: 0 when every event was handed to the library, 1 when the library\n"
            "or --as failed or %s is not registered, 2 for a usage error.\n",
            kEntryPoint, skp::sourceNames().c_str(), skp::stateNames().c_str(),
            int(kDefaultLingerMs), kServiceName);
}

int usageError(const std::string& message) {
    (void)fprintf(stderr, "skp-notify: %s\n", message.c_str());
    (void)fprintf(stderr, "Try 'skp-notify --help'.\n");
    return kExitUsage;
}

// Fills `options`; returns kExitOk or the exit status of a usage error.
int parseArguments(int argc, char** argv, Options* options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options->help = true;
            return kExitOk;
        }
        if (arg == "--version") {
            options->version = true;
            return kExitOk;
        }
        if (arg == "--as" || arg.rfind("--as=", 0) == 0) {
            if (options->haveAsName) return usageError("--as given twice");
            if (arg == "--as") {
                if (i + 1 >= argc) return usageError("--as needs a NAME");
                options->asName = argv[++i];
            } else {
                options->asName = arg.substr(5);
            }
            if (options->asName.empty()) return usageError("--as needs a non-empty NAME");
            options->haveAsName = true;
            continue;
        }
        if (arg == "--linger" || arg.rfind("--linger=", 0) == 0) {
            std::string ms;
            if (arg == "--linger") {
                if (i + 1 >= argc) return usageError("--linger needs MS");
                ms = argv[++i];
                options->forwarded.push_back(arg);
                options->forwarded.push_back(ms);
            } else {
                ms = arg.substr(9);
                options->forwarded.push_back(arg);
            }
            if (!skp::parseNumber(ms, &options->lingerMs) || options->lingerMs < 0) {
                return usageError("--linger needs a number of milliseconds, got '" + ms + "'");
            }
            continue;
        }
        // Any other "--word" is an unknown option; "-5" is a number and "-" is stdin.
        if (arg.rfind("--", 0) == 0) return usageError("unknown option '" + arg + "'");
        positional.push_back(arg);
        options->forwarded.push_back(arg);
    }
    if (!positional.empty() && positional[0] == "-") {
        if (positional.size() > 1) {
            return usageError(
                    "'-' reads the events from standard input and takes no other "
                    "words, got '" +
                    positional[1] + "'");
        }
        options->fromStdin = true;
        return kExitOk;
    }
    if (positional.empty()) return usageError("missing SOURCE and STATE");
    skp::Event ignored;
    std::string error;
    if (!skp::parseEvent(positional, &ignored, &error)) return usageError(error);
    options->eventWords = positional;
    return kExitOk;
}

// Runs this program again with argv[0] = NAME and without --as. Returns only on failure.
int runAs(const Options& options) {
    if (getenv(kRenamedGuard) != nullptr) {
        (void)fprintf(stderr, "skp-notify: --as is still there after running as '%s'; giving up\n",
                      options.asName.c_str());
        return kExitFailed;
    }
    std::vector<char*> args;
    args.push_back(const_cast<char*>(options.asName.c_str()));
    for (const std::string& arg : options.forwarded) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    setenv(kRenamedGuard, "1", 1);
    execv("/proc/self/exe", args.data());
    const int error = errno;
    (void)fprintf(stderr, "skp-notify: cannot run as '%s' (exec of /proc/self/exe): %s\n",
                  options.asName.c_str(), strerror(error));
    if (error == ENOEXEC) {
        // Seen under qemu-user, which cannot start a program of its own architecture.
        (void)fprintf(stderr,
                      "skp-notify: under an emulator, start the emulator itself with "
                      "argv[0] = '%s' instead of --as\n",
                      options.asName.c_str());
    }
    return kExitFailed;
}

NotifyChangeFn loadEntryPoint() {
    const char* override = getenv("OXA_LIBOXA");
    const char* library = (override && *override) ? override : kDefaultLibrary;
    // Found through this program's run path, which is the build's lib/ beside its bin/.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        (void)fprintf(stderr, "skp-notify: cannot load %s: %s\n", library, dlerror());
        return nullptr;
    }
    void* symbol = dlsym(handle, kEntryPoint);
    if (symbol == nullptr) {
        (void)fprintf(stderr, "skp-notify: %s has no %s: %s\n", library, kEntryPoint, dlerror());
        return nullptr;
    }
    return reinterpret_cast<NotifyChangeFn>(symbol);
}

// Sends events and remembers whether the service will want to read this process's name. Without
// a service it only counts them: the library would send nothing, yet log each event as if it
// went, which would stand before the tool's own word that nothing was delivered.
class Sender {
public:
    Sender(NotifyChangeFn notifyChange, bool deliver)
        : mNotifyChange(notifyChange), mDeliver(deliver) {}

    void send(const skp::Event& event) {
        ++mEvents;
        if (!mDeliver) return;
        mNotifyChange(event.source, event.state, event.value);
        if (event.source == kAudioTrackSource) mSentAudioTrack = true;
    }

    size_t events() const { return mEvents; }

    // Gives the service time to read /proc/PID/cmdline of this process; see the top.
    void linger(int32_t lingerMs) const {
        if (!mSentAudioTrack || lingerMs <= 0) return;
        struct timespec left = {time_t(lingerMs / 1000), long(lingerMs % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

private:
    const NotifyChangeFn mNotifyChange;
    const bool mDeliver;
    size_t mEvents = 0;
    bool mSentAudioTrack = false;
};

// What the user changes when the service is not where the tool looked: the variable that
// names the folder, or that it is unset and the default was taken.
std::string binderDirHint() {
    const char* dir = getenv("OXA_BINDER_DIR");
    if (dir != nullptr && *dir != 0) {
        return "OXA_BINDER_DIR names that folder: set it to the one orvexa-host serves in";
    }
    return "OXA_BINDER_DIR is not set, so that is the default folder: set OXA_BINDER_DIR to "
           "the one orvexa-host serves in";
}

// One event per line; a bad line is reported and skipped, and makes the exit status 2.
int sendFromStdin(Sender* sender) {
    int status = kExitOk;
    size_t lineNumber = 0;
    for (std::string line; std::getline(std::cin, line);) {
        ++lineNumber;
        const std::vector<std::string> words = skp::splitLine(line);
        if (words.empty()) continue;
        skp::Event event;
        std::string error;
        if (!skp::parseEvent(words, &event, &error)) {
            (void)fprintf(stderr, "skp-notify: line %zu: %s\n", lineNumber, error.c_str());
            status = kExitUsage;
            continue;
        }
        sender->send(event);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parseArguments(argc, argv, &options);
    if (parsed != kExitOk) return parsed;
    if (options.help) {
        printUsage(stdout);
        return kExitOk;
    }
    if (options.version) {
        printf("skp-notify %s\n", OXA_VERSION);
        return kExitOk;
    }
    if (options.haveAsName) return runAs(options);
    // The guard has done its work; the processes this one starts do not inherit it.
    unsetenv(kRenamedGuard);

    const NotifyChangeFn notifyChange = loadEntryPoint();
    if (notifyChange == nullptr) return kExitFailed;

    // Looked up before the events go: the library stays silent when there is no service.
    const bool registered = android::defaultServiceManager()->checkService(
                                    android::String16(kServiceName)) != nullptr;
    Sender sender(notifyChange, registered);
    int status = kExitOk;
    if (options.fromStdin) {
        status = sendFromStdin(&sender);
    } else {
        skp::Event event;
        std::string error;
        skp::parseEvent(options.eventWords, &event, &error);
        sender.send(event);
    }
    if (!registered) {
        (void)fprintf(stderr, "skp-notify: %s is not registered in %s; %s not delivered (%s)\n",
                      kServiceName, oxa_tools::checkServiceDirectory().describe().c_str(),
                      sender.events() == 1 ? "the event was" : "the events were",
                      binderDirHint().c_str());
        return status == kExitOk ? kExitFailed : status;
    }
    sender.linger(options.lingerMs);
    return status;
}
