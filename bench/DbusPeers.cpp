// The same event as a one-way D-Bus method call (no reply expected) through a private bus
// daemon: the transport a Linux desktop daemon of this kind would be reached by.

#include <dbus/dbus.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Roles.h"

namespace oxa_bench {

namespace {

constexpr char kBusName[] = "org.oxa.BenchSink";
constexpr char kObjectPath[] = "/org/oxa/BenchSink";
constexpr char kInterface[] = "org.oxa.BenchSink";
constexpr char kMethod[] = "NotifyChange";

// Opens a connection of the caller's own rather than libdbus's shared one. Such a connection must
// be registered with the bus before it can send other messages or own a name. Returns null after
// printing the reason under `who`.
DBusConnection* connectBus(const std::string& address, const char* who) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection == nullptr || !dbus_bus_register(connection, &error)) {
        (void)fprintf(stderr, "%s: cannot join the bus at %s: %s\n", who, address.c_str(),
                      error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        return nullptr;
    }
    return connection;
}

// Returns whether the message was queued, which says nothing about its delivery. The unref drops
// this function's reference; libdbus holds its own while the message is queued.
bool sendEvent(DBusConnection* connection, int32_t source, int32_t state, int32_t value) {
    DBusMessage* message = dbus_message_new_method_call(kBusName, kObjectPath, kInterface, kMethod);
    if (message == nullptr) return false;
    dbus_message_append_args(message, DBUS_TYPE_INT32, &source, DBUS_TYPE_INT32, &state,
                             DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
    // Marks the call as one-way, so the receiver owes no reply and can simply count the message.
    dbus_message_set_no_reply(message, TRUE);
    const bool sent = dbus_connection_send(connection, message, nullptr);
    // Out of the process before the call returns, as a one-way binder call is.
    dbus_connection_flush(connection);
    dbus_message_unref(message);
    return sent;
}

}  // namespace

// Returns only if the exec fails, with 127, the shell's status for a command that cannot be run.
// `addressFd` must not be close-on-exec, since the daemon prints its address there. With --nofork
// the daemon keeps this process's pid, so the Child that started it can still wait for it or kill
// it.
int dbusDaemonMain(const std::string& configPath, int addressFd) {
    const std::string configArg = "--config-file=" + configPath;
    const std::string addressArg = "--print-address=" + std::to_string(addressFd);
    execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), addressArg.c_str(), "--nofork",
           static_cast<char*>(nullptr));
    (void)fprintf(stderr, "cannot run dbus-daemon: %s\n", strerror(errno));
    return 127;
}

int dbusReceiverMain(Shared* shared, const std::string& address) {
    DBusConnection* connection = connectBus(address, "dbus receiver");
    if (connection == nullptr) return 1;
    DBusError error;
    dbus_error_init(&error);
    // Without queueing, a name that is already owned fails here at once instead of leaving the
    // receiver waiting behind the owner.
    if (dbus_bus_request_name(connection, kBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        (void)fprintf(stderr, "dbus receiver: cannot own %s: %s\n", kBusName,
                      error.message ? error.message : "not the owner");
        return 1;
    }
    // Set after the name is owned, so that a sender started on this flag finds a destination for
    // its calls.
    shared->hostReady = 1;
    // Blocks without a timeout until there is traffic, and returns false once the bus disconnects,
    // which ends the receiver normally.
    while (dbus_connection_read_write(connection, -1)) {
        // One read can bring in several messages, so the queue is emptied before blocking again.
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            if (dbus_message_is_method_call(message, kInterface, kMethod)) {
                dbus_int32_t source = 0, state = 0, value = 0;
                // A call whose arguments are not three int32 values is not counted.
                if (dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &source,
                                          DBUS_TYPE_INT32, &state, DBUS_TYPE_INT32, &value,
                                          DBUS_TYPE_INVALID)) {
                    shared->handled.fetch_add(1, std::memory_order_relaxed);
                }
            }
            dbus_message_unref(message);
        }
    }
    return 0;
}

int dbusBurstSenderMain(Shared* shared, const std::string& address, BurstPlan plan) {
    DBusConnection* connection = connectBus(address, "dbus sender");
    if (connection == nullptr) return 1;
    // This first event is sent before timedBursts() starts, which keeps joining the bus and the
    // connection's first send out of the bursts.
    if (!sendEvent(connection, 2, 7, 0)) return 1;
    waitForDrain(shared, 1, 2000);
    return timedBursts(shared, plan, 1, [&](int i) { return sendEvent(connection, 2, 7, i); }) ? 0
                                                                                               : 1;
}

}  // namespace oxa_bench
