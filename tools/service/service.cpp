// service: the platform's tool for talking to binder services from a shell.
//
//   service list                       the services that answer, with their interfaces
//   service check NAME                 whether NAME answers
//   service call NAME CODE [ARG...]    a two-way call; ARG is i32 N, i64 N, f N, d N, s16 STR
//                                      or null (a null String16)
//
// A call first asks the service for its descriptor and writes it as the interface token, then
// the arguments, and prints "Result: Parcel(...)": the reply as a hex dump, or the status when
// the call failed. The services are those of $OXA_BINDER_DIR; a listing or a lookup that
// finds nothing names that folder, and says why when it cannot be used.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "OutputCheck.h"
#include "ServiceDirectoryCheck.h"

using namespace android;

namespace {

constexpr int kUsageError = 2;
constexpr int kNoService = 10;

void usage(FILE* out) {
    (void)fprintf(
            out,
            "usage: service [-h|-?|--version]\n"
            "       service list\n"
            "       service check SERVICE\n"
            "       service call SERVICE CODE [i32 N | i64 N | f N | d N | s16 STR | null] ...\n"
            "Options:\n"
            "   i32: Write the 32-bit integer N into the send parcel.\n"
            "   i64: Write the 64-bit integer N into the send parcel.\n"
            "   f:   Write the 32-bit single-precision number N into the send parcel.\n"
            "   d:   Write the 64-bit double-precision number N into the send parcel.\n"
            "   s16: Write the UTF-16 string STR into the send parcel.\n"
            "   null: Write a null String16 into the send parcel.\n");
}

// What was wrong first, then the usage, as the platform's tool answers.
int usageError(const std::string& what) {
    (void)fprintf(stderr, "service: %s\n", what.c_str());
    usage(stderr);
    return kUsageError;
}

const char* statusName(status_t status) {
    switch (status) {
        case NO_ERROR: return "NO_ERROR";
        case UNKNOWN_ERROR: return "UNKNOWN_ERROR";
        case NO_MEMORY: return "NO_MEMORY";
        case INVALID_OPERATION: return "INVALID_OPERATION";
        case BAD_VALUE: return "BAD_VALUE";
        case BAD_TYPE: return "BAD_TYPE";
        case NAME_NOT_FOUND: return "NAME_NOT_FOUND";
        case PERMISSION_DENIED: return "PERMISSION_DENIED";
        case NO_INIT: return "NO_INIT";
        case ALREADY_EXISTS: return "ALREADY_EXISTS";
        case DEAD_OBJECT: return "DEAD_OBJECT";
        case FAILED_TRANSACTION: return "FAILED_TRANSACTION";
        case BAD_INDEX: return "BAD_INDEX";
        case NOT_ENOUGH_DATA: return "NOT_ENOUGH_DATA";
        case WOULD_BLOCK: return "WOULD_BLOCK";
        case TIMED_OUT: return "TIMED_OUT";
        case UNKNOWN_TRANSACTION: return "UNKNOWN_TRANSACTION";
        default: return nullptr;
    }
}

// The platform's print of a parcel: words in host order, then the bytes as characters.
// Up to 16 bytes stay on one line, with a space for each word short of four before the
// characters; longer data gets a line per 16 bytes with its offset, its columns padded.
std::string formatParcel(const Parcel& parcel) {
    const uint8_t* data = parcel.data();
    const size_t size = parcel.dataSize();
    if (size == 0) return "Parcel(NULL)";
    auto line = [&](size_t offset, bool padded) {
        std::string text;
        char word[16];
        const size_t end = offset + 16 < size ? offset + 16 : size;
        for (size_t i = offset; i < offset + 16; i += 4) {
            if (i + 4 <= end) {
                uint32_t value;
                memcpy(&value, data + i, 4);
                (void)snprintf(word, sizeof(word), "%08x ", value);
                text += word;
            } else if (i < end) {
                std::string partial;
                for (size_t k = i; k < end; ++k) {
                    (void)snprintf(word, sizeof(word), "%02x", data[k]);
                    partial += word;
                }
                text += partial + std::string(9 - partial.size(), ' ');
            } else {
                // A short reply keeps one space per missing word, a longer one the column.
                text += padded ? std::string(9, ' ') : std::string(1, ' ');
            }
        }
        text += "'";
        for (size_t i = offset; i < end; ++i) {
            text += (data[i] >= 0x20 && data[i] < 0x7f) ? char(data[i]) : '.';
        }
        if (padded) text += std::string(offset + 16 - end, ' ');
        return text + "'";
    };
    if (size <= 16) return "Parcel(" + line(0, false) + ")";
    std::string text = "Parcel(";
    char offset[24];
    for (size_t i = 0; i < size; i += 16) {
        (void)snprintf(offset, sizeof(offset), "\n  0x%08zx: ", i);
        text += offset + line(i, true);
    }
    return text + ")";
}

std::string formatStatus(status_t status) {
    char text[96];
    const char* name = statusName(status);
    if (name != nullptr) {
        (void)snprintf(text, sizeof(text), "Parcel(Error: 0x%08x %s)", uint32_t(status), name);
    } else {
        (void)snprintf(text, sizeof(text), "Parcel(Error: 0x%08x)", uint32_t(status));
    }
    return text;
}

bool parseLong(const char* text, long long* out) {
    errno = 0;
    char* end = nullptr;
    *out = strtoll(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

bool parseDouble(const char* text, double* out) {
    errno = 0;
    char* end = nullptr;
    *out = strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

// Writes the arguments after the token; false (with a message) on a bad one.
bool writeArguments(int argc, char** argv, Parcel* data) {
    for (int i = 0; i < argc; ++i) {
        const std::string type = argv[i];
        if (type == "null") {
            data->writeString16(nullptr, 0);
            continue;
        }
        if (i + 1 >= argc) {
            (void)fprintf(stderr, "service: no value after '%s'\n", type.c_str());
            return false;
        }
        const char* value = argv[++i];
        long long n;
        double d;
        if (type == "i32" && parseLong(value, &n) && n >= INT32_MIN && n <= UINT32_MAX) {
            data->writeInt32(int32_t(n));
        } else if (type == "i64" && parseLong(value, &n)) {
            data->writeInt64(int64_t(n));
        } else if (type == "f" && parseDouble(value, &d)) {
            data->writeFloat(float(d));
        } else if (type == "d" && parseDouble(value, &d)) {
            data->writeDouble(d);
        } else if (type == "s16") {
            data->writeString16(String16(value));
        } else {
            (void)fprintf(stderr, "service: bad argument '%s %s'\n", type.c_str(), value);
            return false;
        }
    }
    return true;
}

int list() {
    const oxa_tools::ServiceDirectoryState dir = oxa_tools::checkServiceDirectory();
    if (!dir.usable()) {
        (void)fprintf(stderr, "service: cannot list services: no services in %s\n",
                      dir.describe().c_str());
        return 1;
    }
    const sp<IServiceManager> sm = defaultServiceManager();
    const Vector<String16> names = sm->listServices();
    printf("Found %zu services:\n", names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const sp<IBinder> binder = sm->checkService(names[i]);
        const String8 descriptor(binder != nullptr ? binder->getInterfaceDescriptor() : String16());
        printf("%zu\t%s: [%s]\n", i, String8(names[i]).string(), descriptor.string());
    }
    return 0;
}

int check(const char* name) {
    const sp<IBinder> binder = defaultServiceManager()->checkService(String16(name));
    printf("Service %s: %s\n", name, binder != nullptr ? "found" : "not found");
    return 0;
}

// A registered service whose queue of connections stayed full answers no lookup, yet it is
// there: the listing counts it, and so it is said to be busy rather than missing.
bool registeredButBusy(const char* name) {
    const Vector<String16> names = defaultServiceManager()->listServices();
    const String16 wanted(name);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) return true;
    }
    return false;
}

int call(int argc, char** argv) {
    if (argc < 1) return usageError("No service specified for call");
    if (argc < 2) return usageError("No code specified for call");
    const char* name = argv[0];
    long long code;
    if (!parseLong(argv[1], &code) || code < 0 || code > UINT32_MAX) {
        (void)fprintf(stderr, "service: bad transaction code '%s'\n", argv[1]);
        return kUsageError;
    }
    const sp<IBinder> binder = defaultServiceManager()->checkService(String16(name));
    if (binder == nullptr) {
        if (registeredButBusy(name)) {
            (void)fprintf(stderr, "service: Service %s is busy: it takes no more connections now\n",
                          name);
        } else {
            (void)fprintf(stderr, "service: Service %s does not exist in %s\n", name,
                          oxa_tools::checkServiceDirectory().describe().c_str());
        }
        return kNoService;
    }
    Parcel data, reply;
    data.writeInterfaceToken(binder->getInterfaceDescriptor());
    if (!writeArguments(argc - 2, argv + 2, &data)) return kUsageError;
    const status_t status = binder->transact(uint32_t(code), data, &reply);
    const std::string text = status == NO_ERROR ? formatParcel(reply) : formatStatus(status);
    printf("Result: %s\n", text.c_str());
    return status == NO_ERROR ? 0 : 1;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return kUsageError;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "-?" || command == "--help") {
        usage(stdout);
        return 0;
    }
    if (command == "--version") {
        printf("service %s\n", OXA_VERSION);
        return 0;
    }
    if (command == "list") {
        if (argc > 2) return usageError("Too many arguments for list: " + std::string(argv[2]));
        return list();
    }
    if (command == "check") {
        if (argc < 3) return usageError("No service specified for check");
        if (argc > 3) return usageError("Too many arguments for check: " + std::string(argv[3]));
        return check(argv[2]);
    }
    if (command == "call") return call(argc - 2, argv + 2);
    return usageError("Unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    // A listing or a reply lost on stdout is a failure, not an empty success.
    if (!oxa_tools::stdoutWritten("service") && status == 0) return 1;
    return status;
}
