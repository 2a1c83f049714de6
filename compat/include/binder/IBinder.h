// IBinder: the base of every binder object, local (BBinder) or a proxy to another process
// (BpBinder). Transactions carry a code, a data parcel and, for two-way calls, a reply parcel.
#pragma once

#include <stdint.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/Vector.h>

// Packs four characters into a transaction code, most significant first.
#define B_PACK_CHARS(c1, c2, c3, c4)                                                 \
    ((((uint32_t)(c1)) << 24) | (((uint32_t)(c2)) << 16) | (((uint32_t)(c3)) << 8) | \
     ((uint32_t)(c4)))

namespace android {

class BBinder;
class BpBinder;
class IInterface;
class Parcel;

class IBinder : public virtual RefBase {
public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,

        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        DUMP_TRANSACTION = B_PACK_CHARS('_', 'D', 'M', 'P'),
        SHELL_COMMAND_TRANSACTION = B_PACK_CHARS('_', 'C', 'M', 'D'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),
        SYSPROPS_TRANSACTION = B_PACK_CHARS('_', 'S', 'P', 'R'),

        // The caller does not wait: no reply, and the callee sees calling pid 0.
        FLAG_ONEWAY = 0x00000001,
    };

    IBinder();

    // The interface object of `descriptor` when it lives in this process, else null.
    virtual sp<IInterface> queryLocalInterface(const String16& descriptor);

    virtual const String16& getInterfaceDescriptor() const = 0;
    virtual bool isBinderAlive() const = 0;
    virtual status_t pingBinder() = 0;
    virtual status_t dump(int fd, const Vector<String16>& args) = 0;

    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

    virtual BBinder* localBinder();
    virtual BpBinder* remoteBinder();

    // Sends `target` SHELL_COMMAND_TRANSACTION: the descriptors in, out and err, an int32
    // count and the arguments as String16s, as the platform's `cmd` sends it. The platform's
    // form also passes a result receiver, through which the command's result comes back; the
    // stand-in carries no binder objects, so here the result is the call's status (and so is
    // a failed transaction's).
    static status_t shellCommand(const sp<IBinder>& target, int in, int out, int err,
                                 const Vector<String16>& args);

protected:
    virtual ~IBinder();
};

}  // namespace android
