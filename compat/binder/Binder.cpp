#define LOG_TAG "Binder"

#include <binder/Binder.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <log/log.h>

namespace android {

namespace {

// An int32 count, then that many String16s: the arguments of a dump or a shell command.
Vector<String16> readArguments(const Parcel& data) {
    const int32_t argc = data.readInt32();
    Vector<String16> args;
    // The count is the sender's word; what the parcel holds bounds it. A failed read leaves
    // the position where it was and would fail alike for all the count left.
    for (int32_t i = 0; i < argc && data.dataAvail() > 0; ++i) {
        const size_t before = data.dataPosition();
        String16 arg;
        if (data.readString16(&arg) != NO_ERROR && data.dataPosition() == before) break;
        args.add(arg);
    }
    return args;
}

}  // namespace

IBinder::IBinder() {}
IBinder::~IBinder() {}

sp<IInterface> IBinder::queryLocalInterface(const String16& /*descriptor*/) { return nullptr; }
BBinder* IBinder::localBinder() { return nullptr; }
BpBinder* IBinder::remoteBinder() { return nullptr; }

status_t IBinder::shellCommand(const sp<IBinder>& target, int in, int out, int err,
                               const Vector<String16>& args) {
    Parcel data, reply;
    for (int fd : {in, out, err}) {
        const status_t written = data.writeFileDescriptor(fd);
        if (written != NO_ERROR) return written;
    }
    data.writeInt32(int32_t(args.size()));
    for (const String16& arg : args) data.writeString16(arg);
    return target->transact(SHELL_COMMAND_TRANSACTION, data, &reply);
}

BBinder::BBinder() {}
BBinder::~BBinder() {}

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16* const sEmptyDescriptor = new String16();
    return *sEmptyDescriptor;
}

bool BBinder::isBinderAlive() const { return true; }
status_t BBinder::pingBinder() { return NO_ERROR; }
status_t BBinder::dump(int /*fd*/, const Vector<String16>& /*args*/) { return NO_ERROR; }
BBinder* BBinder::localBinder() { return this; }

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    data.setDataPosition(0);
    status_t err = NO_ERROR;
    if (code == PING_TRANSACTION) {
        if (reply != nullptr) reply->writeInt32(pingBinder());
    } else {
        err = onTransact(code, data, reply, flags);
    }
    if (reply != nullptr) reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t /*flags*/) {
    switch (code) {
        case INTERFACE_TRANSACTION:
            if (reply != nullptr) reply->writeString16(getInterfaceDescriptor());
            return NO_ERROR;
        case DUMP_TRANSACTION: {
            const int fd = data.readFileDescriptor();
            return dump(fd, readArguments(data));
        }
        case SHELL_COMMAND_TRANSACTION: {
            // The three descriptors and the arguments are read and left unused: an object
            // without a shell command of its own answers that it has none. The platform sends
            // that answer to the caller's result receiver; here it is the call's status.
            data.readFileDescriptor();
            data.readFileDescriptor();
            data.readFileDescriptor();
            readArguments(data);
            return INVALID_OPERATION;
        }
        default: return UNKNOWN_TRANSACTION;
    }
}

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemote(o) {}
BpRefBase::~BpRefBase() {}

IInterface::IInterface() {}
IInterface::~IInterface() {}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    if (iface == nullptr) return nullptr;
    return iface->onAsBinder();
}

}  // namespace android
