// IInterface and the templates that join an interface to a binder: BnInterface<I> is the
// local object (the stub), BpInterface<I> the proxy to a remote one.
//
// An interface IFoo declares DECLARE_META_INTERFACE(Foo) and its .cpp file has
// IMPLEMENT_META_INTERFACE(Foo, "descriptor"); that gives IFoo::descriptor, IFoo::asInterface
// (the local object itself when it lives in this process, else a new BpFoo) and
// getInterfaceDescriptor().
#pragma once

#include <binder/Binder.h>
#include <binder/Parcel.h>

namespace android {

// Interfaces derive from this, and it inherits RefBase virtually so that a stub, which reaches
// RefBase through both its interface and BBinder, has a single reference count.
class IInterface : public virtual RefBase {
public:
    IInterface();
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);

protected:
    ~IInterface() override;
    // Returns a raw pointer that adds no reference: the stub gives itself, the proxy the binder it
    // holds, so a caller that keeps the result needs an sp of its own.
    virtual IBinder* onAsBinder() = 0;
};

// A null `obj` gives null with the asInterface of IMPLEMENT_META_INTERFACE. For a remote binder
// each cast makes another proxy, so compare binders, not interface pointers, to tell whether two
// are the same object.
template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    return INTERFACE::asInterface(obj);
}

template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    sp<IInterface> queryLocalInterface(const String16& descriptor) override;
    const String16& getInterfaceDescriptor() const override;

protected:
    IBinder* onAsBinder() override;
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote);

protected:
    IBinder* onAsBinder() override;
};

#define DECLARE_META_INTERFACE(INTERFACE)                                                         \
    static const ::android::String16 descriptor;                                                  \
    static ::android::sp<I##INTERFACE> asInterface(const ::android::sp<::android::IBinder>& obj); \
    virtual const ::android::String16& getInterfaceDescriptor() const;                            \
    I##INTERFACE();                                                                               \
    virtual ~I##INTERFACE();

// BpFoo must be defined before this is used for Foo, since asInterface constructs one. The
// static_cast down to IFoo is unchecked and relies on queryLocalInterface having matched the
// descriptor, so two interfaces must not share a descriptor string.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                              \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                  \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const {  \
        return I##INTERFACE::descriptor;                                       \
    }                                                                          \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(                     \
            const ::android::sp<::android::IBinder>& obj) {                    \
        ::android::sp<I##INTERFACE> intr;                                      \
        if (obj != nullptr) {                                                  \
            intr = static_cast<I##INTERFACE*>(                                 \
                    obj->queryLocalInterface(I##INTERFACE::descriptor).get()); \
            if (intr == nullptr) intr = new Bp##INTERFACE(obj);                \
        }                                                                      \
        return intr;                                                           \
    }                                                                          \
    I##INTERFACE::I##INTERFACE() {}                                            \
    I##INTERFACE::~I##INTERFACE() {}

// In an onTransact: answers a transaction whose token names another interface.
#define CHECK_INTERFACE(interface, data, reply)  \
    do {                                         \
        if (!(data).checkInterface(this)) {      \
            return ::android::PERMISSION_DENIED; \
        }                                        \
    } while (false)

// On a mismatch asInterface wraps even a local binder in a proxy: a BnFoo asked for IBar comes
// back as a BpBar whose remote is that BnFoo.
template <typename INTERFACE>
inline sp<IInterface> BnInterface<INTERFACE>::queryLocalInterface(const String16& descriptor) {
    if (descriptor == INTERFACE::descriptor) return sp<IInterface>(static_cast<INTERFACE*>(this));
    return nullptr;
}

// Overrides the function of both bases, the interface's and BBinder's, so a call through either
// gives the same descriptor.
template <typename INTERFACE>
inline const String16& BnInterface<INTERFACE>::getInterfaceDescriptor() const {
    return INTERFACE::descriptor;
}

template <typename INTERFACE>
inline IBinder* BnInterface<INTERFACE>::onAsBinder() {
    return this;
}

// BpRefBase keeps a strong reference, so the binder lives at least as long as the proxy.
template <typename INTERFACE>
inline BpInterface<INTERFACE>::BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

template <typename INTERFACE>
inline IBinder* BpInterface<INTERFACE>::onAsBinder() {
    return remote();
}

}  // namespace android
