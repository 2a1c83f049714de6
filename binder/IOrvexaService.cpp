// The stub and the proxy of IOrvexaService. Their traces go to the log with no tag.

#include "IOrvexaService.h"

#include <initializer_list>

#include <log/log.h>
#include <utils/String8.h>

#include "LogLines.h"

namespace android {

// Carries the service's calls over binder in both directions. asInterface gives the caller either
// the object itself or a proxy; a proxy call packs the interface token and its arguments into a
// Parcel and sends it, and onTransact on the receiving side checks code and token, unpacks the
// arguments and calls the matching virtual method. The two sides agree only through the
// descriptor, the codes and the argument order, so a change to what one writes needs the same
// change to what the other reads.
const String16 IOrvexaService::descriptor("com.quorvel.OrvexaService");

const String16& IOrvexaService::getInterfaceDescriptor() const { return descriptor; }

// Appends to the parcel without clearing it, so pass an empty one: checkInterface expects the
// token at the front. The casts keep the bits, so a state of 4294967295 travels as -1 and the
// stub's cast turns it back.
void writeSendAppInfo(Parcel* data, uint32_t source, uint32_t state, int32_t pid) {
    data->writeInterfaceToken(IOrvexaService::descriptor);
    data->writeInt32(int32_t(source));
    data->writeInt32(int32_t(state));
    data->writeInt32(pid);
}

namespace {

// Sends every call one-way and drops the outcome: a dead service, a full one-way queue or a
// refused token is invisible to the caller.
class BpOrvexaService : public BpInterface<IOrvexaService> {
public:
    explicit BpOrvexaService(const sp<IBinder>& impl) : BpInterface<IOrvexaService>(impl) {}

    void enableService(uint32_t enable) override { sendInts(ENABLE_SERVICE, {int32_t(enable)}); }

    void sendAppInfo(uint32_t source, uint32_t state, int32_t pid) override {
        ALOGD(OXA_LINE_PROXY_EVENT, int32_t(source), int32_t(state), pid);
        Parcel data;
        writeSendAppInfo(&data, source, state, pid);
        send(SEND_APP_INFO, data);
    }

    void changeClassifier(uint32_t classifier) override {
        sendInts(CHANGE_CLASSIFIER, {int32_t(classifier)});
    }

    void setGpuUtilizationThreshold(uint32_t threshold) override {
        sendInts(SET_GPU_UTILIZATION_THRESHOLD, {int32_t(threshold)});
    }

    void setSamplingInterval(uint32_t intervalMs) override {
        sendInts(SET_SAMPLING_INTERVAL, {int32_t(intervalMs)});
    }

    void enableNotifying(uint32_t target, uint32_t value) override {
        sendInts(ENABLE_NOTIFYING, {int32_t(target), int32_t(value)});
    }

    void notifyForegroundChanged(const String16& packageName) override {
        Parcel data;
        data.writeInterfaceToken(IOrvexaService::descriptor);
        data.writeString16(packageName);
        send(NOTIFY_FOREGROUND_CHANGED, data);
    }

    void fakeClassificationResult(int32_t result) override {
        sendInts(FAKE_CLASSIFICATION_RESULT, {result});
    }

    void useQmo(int32_t use) override { sendInts(USE_QMO, {use}); }

    void chooseWexlVersion(float version) override {
        // A float can't go through sendInts: as an int32, 1.5 would lose its fraction.
        Parcel data;
        data.writeInterfaceToken(IOrvexaService::descriptor);
        data.writeFloat(version);
        send(CHOOSE_WEXL_VERSION, data);
    }

private:
    // Writes the values in list order after the token, so {target, value} must match the order in
    // which the stub reads them.
    void sendInts(uint32_t code, std::initializer_list<int32_t> values) {
        Parcel data;
        data.writeInterfaceToken(IOrvexaService::descriptor);
        for (int32_t v : values) data.writeInt32(v);
        send(code, data);
    }

    void send(uint32_t code, const Parcel& data) {
        // transact takes a reply parcel, but a one-way call leaves it empty.
        Parcel reply;
        remote()->transact(code, data, &reply, IBinder::FLAG_ONEWAY);
    }
};

}  // namespace

sp<IOrvexaService> IOrvexaService::asInterface(const sp<IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    sp<IInterface> local = binder->queryLocalInterface(descriptor);
    // The descriptor match is what makes this downcast valid. Calls on the local object run
    // directly on the caller's thread, with no parcel and no token check.
    if (local != nullptr) return static_cast<IOrvexaService*>(local.get());
    return new BpOrvexaService(binder);
}

status_t BnOrvexaService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                     uint32_t flags) {
    // Each code of the interface is a case of its own, and only the default goes to the
    // platform's handler: a code appended to the interface reaches the default only until its
    // case is written, never because a range check was left behind. A parcel that ends early
    // reads as zeros and an empty name, as the platform's readers give.
    switch (code) {
        case ENABLE_SERVICE:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            enableService(uint32_t(data.readInt32()));
            return NO_ERROR;
        case SEND_APP_INFO: {
            CHECK_INTERFACE(IOrvexaService, data, reply);
            const uint32_t source = uint32_t(data.readInt32());
            const uint32_t state = uint32_t(data.readInt32());
            const int32_t pid = data.readInt32();
            sendAppInfo(source, state, pid);
            return NO_ERROR;
        }
        case CHANGE_CLASSIFIER:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            changeClassifier(uint32_t(data.readInt32()));
            return NO_ERROR;
        case SET_GPU_UTILIZATION_THRESHOLD:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            setGpuUtilizationThreshold(uint32_t(data.readInt32()));
            return NO_ERROR;
        case SET_SAMPLING_INTERVAL:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            setSamplingInterval(uint32_t(data.readInt32()));
            return NO_ERROR;
        case ENABLE_NOTIFYING: {
            CHECK_INTERFACE(IOrvexaService, data, reply);
            const uint32_t target = uint32_t(data.readInt32());
            const uint32_t value = uint32_t(data.readInt32());
            enableNotifying(target, value);
            return NO_ERROR;
        }
        case NOTIFY_FOREGROUND_CHANGED: {
            CHECK_INTERFACE(IOrvexaService, data, reply);
            const String16 packageName = data.readString16();
            ALOGD(OXA_LINE_STUB_FOREGROUND, String8(packageName).string(), int(packageName.size()));
            notifyForegroundChanged(packageName);
            return NO_ERROR;
        }
        case FAKE_CLASSIFICATION_RESULT:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            fakeClassificationResult(data.readInt32());
            return NO_ERROR;
        case USE_QMO:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            useQmo(data.readInt32());
            return NO_ERROR;
        case CHOOSE_WEXL_VERSION:
            CHECK_INTERFACE(IOrvexaService, data, reply);
            chooseWexlVersion(data.readFloat());
            return NO_ERROR;
        default: return BBinder::onTransact(code, data, reply, flags);
    }
}

}  // namespace android
