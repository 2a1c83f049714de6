// The service manager: names to binder objects, shared by every process of the user through
// the service directory $OXA_BINDER_DIR (created owner-only), one socket per name.
//
// There is no manager process: defaultServiceManager() is an object in this process that
// works on the directory. addService binds the name's socket and serves it from this
// process's thread pool; a socket left by a dead process is taken over, one that a live
// process holds makes addService fail with ALREADY_EXISTS. checkService never waits;
// getService retries for about 5 seconds. A name registered by this process gives the local
// object itself. Names are parts of a path: empty names, names with '/', names starting
// with '.' and names too long for a socket path are refused.
#pragma once

#include <binder/IInterface.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {

class IServiceManager : public IInterface {
public:
    static const String16 descriptor;
    const String16& getInterfaceDescriptor() const { return descriptor; }

    // Null when nothing answers under `name`, after about 5 seconds of retries.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // Null at once when nothing answers under `name`.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // `service` must be a local object. BAD_VALUE for a bad name or object, ALREADY_EXISTS
    // when a live process holds the name, else an error of the socket calls.
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false) = 0;
    // The names that answer, sorted.
    virtual Vector<String16> listServices() = 0;

protected:
    ~IServiceManager() override;
};

sp<IServiceManager> defaultServiceManager();

template <typename INTERFACE>
status_t getService(const String16& name, sp<INTERFACE>* outService) {
    const sp<IServiceManager> sm = defaultServiceManager();
    if (sm != nullptr) {
        *outService = interface_cast<INTERFACE>(sm->getService(name));
        if (*outService != nullptr) return NO_ERROR;
    }
    return NAME_NOT_FOUND;
}

}  // namespace android
