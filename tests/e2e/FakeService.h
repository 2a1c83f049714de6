// A stand-in for the scene service, in a forked child: it registers "OrvexaService" and
// records every transaction that reaches it, raw, so a test sees exactly what a reporter
// sent. It answers the interface query with the real descriptor, as the service does.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "Process.h"

namespace oxa_e2e {

constexpr char kServiceName[] = "OrvexaService";
constexpr char kDescriptor[] = "com.quorvel.OrvexaService";

struct RecordedTransaction {
    uint32_t code;
    uint32_t flags;
    std::vector<uint8_t> data;
};

class FakeService {
public:
    // Forks the server and waits until it is registered; check ready() after. With a
    // `descriptorLimit`, the server runs with that RLIMIT_NOFILE, which sets its peers' shares.
    explicit FakeService(size_t descriptorLimit = 0);

    bool ready() const { return mReady; }
    oxa_test::Process& process() { return mProcess; }

    // What has arrived so far, in the order of arrival.
    std::vector<RecordedTransaction> transactions() const;
    // Waits until at least `count` transactions have arrived.
    bool waitForTransactions(size_t count, std::chrono::milliseconds timeout =
                                                   std::chrono::milliseconds(10000)) const;

private:
    static int serve(size_t descriptorLimit);

    oxa_test::Process mProcess;
    bool mReady = false;
};

// The data of a SEND_APP_INFO transaction as the entry point must build it: the interface
// token of the service's descriptor, then source, state and the reporter's pid.
std::vector<uint8_t> appInfoParcel(int32_t source, int32_t state, int32_t pid);

// The int32 words of a parcel after its interface token (empty if there is no valid token).
std::vector<int32_t> wordsAfterToken(const std::vector<uint8_t>& data);

}  // namespace oxa_e2e
