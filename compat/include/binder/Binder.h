// BBinder: a binder object that lives in this process; BpRefBase: the base of interface
// proxies, holding the remote binder.
//
// BBinder::transact answers PING_TRANSACTION itself and hands every other code to onTransact.
// The default onTransact answers INTERFACE_TRANSACTION with getInterfaceDescriptor(),
// DUMP_TRANSACTION by calling dump(fd, args), SHELL_COMMAND_TRANSACTION with INVALID_OPERATION
// (the object has no shell command; one that has answers the code in its own onTransact), and
// anything else with UNKNOWN_TRANSACTION.
#pragma once

#include <binder/IBinder.h>

namespace android {

class BBinder : public IBinder {
public:
    BBinder();

    // Empty for a plain BBinder; BnInterface<> gives its interface's descriptor.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    // Writes nothing by default.
    status_t dump(int fd, const Vector<String16>& args) override;

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

    BBinder* localBinder() override;

protected:
    ~BBinder() override;

    // `reply` is null for a one-way call.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);

private:
    BBinder(const BBinder&) = delete;
    BBinder& operator=(const BBinder&) = delete;
};

class BpRefBase : public virtual RefBase {
protected:
    explicit BpRefBase(const sp<IBinder>& o);
    ~BpRefBase() override;

    IBinder* remote() const { return mRemote.get(); }

private:
    BpRefBase(const BpRefBase&) = delete;
    BpRefBase& operator=(const BpRefBase&) = delete;

    const sp<IBinder> mRemote;
};

}  // namespace android
