// IOrvexaService: the binder interface of the scene service, with its stub.
//
// Every operation is one-way: none returns a value, the stub never writes a reply, and the
// proxy never waits for the service. Each transaction starts with the interface token; the
// arguments follow in the order of the operation's parameters, integers as int32, the
// package name as String16 and the version as float.
#pragma once

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

namespace android {

class IOrvexaService : public IInterface {
public:
    static const String16 descriptor;

    // The local object when the binder lives in this process, else a proxy; null for null.
    static sp<IOrvexaService> asInterface(const sp<IBinder>& binder);

    virtual const String16& getInterfaceDescriptor() const;

    virtual void enableService(uint32_t enable) = 0;
    virtual void sendAppInfo(uint32_t source, uint32_t state, int32_t pid) = 0;
    virtual void changeClassifier(uint32_t classifier) = 0;
    virtual void setGpuUtilizationThreshold(uint32_t threshold) = 0;
    virtual void setSamplingInterval(uint32_t intervalMs) = 0;
    virtual void enableNotifying(uint32_t target, uint32_t value) = 0;
    virtual void notifyForegroundChanged(const String16& packageName) = 0;
    virtual void fakeClassificationResult(int32_t result) = 0;
    virtual void useQmo(int32_t use) = 0;
    virtual void chooseWexlVersion(float version) = 0;

    // Transaction codes, in the order of the operations above.
    enum {
        ENABLE_SERVICE = IBinder::FIRST_CALL_TRANSACTION,
        SEND_APP_INFO,
        CHANGE_CLASSIFIER,
        SET_GPU_UTILIZATION_THRESHOLD,
        SET_SAMPLING_INTERVAL,
        ENABLE_NOTIFYING,
        NOTIFY_FOREGROUND_CHANGED,
        FAKE_CLASSIFICATION_RESULT,
        USE_QMO,
        CHOOSE_WEXL_VERSION,
    };

    // Every code of the interface with its name, in order: the one list that the tests, the
    // fuzzers and the demo's codes.py (checked against it) take the codes from.
    struct CallCode {
        const char* name;
        uint32_t code;
    };
    static constexpr CallCode kCallCodes[] = {
            {"ENABLE_SERVICE", ENABLE_SERVICE},
            {"SEND_APP_INFO", SEND_APP_INFO},
            {"CHANGE_CLASSIFIER", CHANGE_CLASSIFIER},
            {"SET_GPU_UTILIZATION_THRESHOLD", SET_GPU_UTILIZATION_THRESHOLD},
            {"SET_SAMPLING_INTERVAL", SET_SAMPLING_INTERVAL},
            {"ENABLE_NOTIFYING", ENABLE_NOTIFYING},
            {"NOTIFY_FOREGROUND_CHANGED", NOTIFY_FOREGROUND_CHANGED},
            {"FAKE_CLASSIFICATION_RESULT", FAKE_CLASSIFICATION_RESULT},
            {"USE_QMO", USE_QMO},
            {"CHOOSE_WEXL_VERSION", CHOOSE_WEXL_VERSION},
    };

protected:
    IOrvexaService() = default;
    ~IOrvexaService() override = default;
};

// The data of a sendAppInfo transaction (SEND_APP_INFO): the token, then the source, the
// state and the reporter's pid. The proxy and the reporting entry point both write it so.
void writeSendAppInfo(Parcel* data, uint32_t source, uint32_t state, int32_t pid);

// The name clients look the service up by.
constexpr const char* kOrvexaServiceName = "OrvexaService";

class BnOrvexaService : public BnInterface<IOrvexaService> {
public:
    // Checks the token and calls the operation for codes 1 to 10; every other code goes to
    // the platform's default handler (interface query, dump, ...).
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android
