// One device session driven through the programs alone: orvexa-host serving the service,
// `service call` for its settings, `dumpsys` for its dump and skp-notify for the reports,
// observed through the host's log and the simulated device's files.
#pragma once

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogLines.h"
#include "Process.h"
#include "ProcessLog.h"
#include "TestEnv.h"

namespace oxa_e2e {

class HostSession {
public:
    explicit HostSession(const oxa_test::TestEnv& env) : mEnv(env) {}

    // Starts orvexa-host with `args` and waits until it has registered the service.
    bool start(const std::vector<std::string>& args = {});
    oxa_test::Process& host() { return *mHost; }
    std::vector<LogLine> hostLog() const { return parseLogcat(mHost->err()); }
    // Waits until the host has logged `text` under the service's tag at least `count` times.
    bool waitForLog(const std::string& text, size_t count = 1) const;
    size_t countLog(const std::string& text) const;
    // Waits for `samples` more GPU samples (the trace lines of debug mode).
    bool waitForSamples(size_t samples) const;

    // `service call OrvexaService CODE ARGS...`; true when the tool succeeded. CODE is one of
    // IOrvexaService's transaction codes or OrvexaService::kSetDebugLevelTransaction.
    bool call(uint32_t code, const std::vector<std::string>& args = {});
    // The debug level through `service call`; OrvexaService::kDebugLevelVerbose is debug mode.
    bool setDebugLevel(int32_t level);
    // The short sampling interval and debug mode that the session tests run with.
    bool useTestSettings(uint32_t intervalMs = 20);
    // The usual start: `package` in the foreground at a GPU load of `gpu`, then the host in
    // the test settings.
    bool startWith(const std::string& package, uint32_t gpu);
    // `dumpsys OrvexaService ARGS...`: what the service wrote.
    std::string dump(const std::vector<std::string>& args = {});

    // One event from a fresh skp-notify; with a `processName`, from a process of that name,
    // which lives until the service has read its name.
    bool report(const std::string& source, const std::string& state,
                const std::string& processName = "");

    // The commands the driver's event node received, in order ("oxa 1", "oxa 0").
    std::vector<std::string> driverCommands() const;
    // The frame-pacing calls, in order ("resume", "pause").
    std::vector<std::string> framePacingCalls() const;
    bool waitForDriverCommands(size_t count) const;

    void setForeground(const std::string& package) const;
    void setGpuUtilization(uint32_t utilization) const;

private:
    const oxa_test::TestEnv& mEnv;
    std::unique_ptr<oxa_test::Process> mHost;
};

// The scene statistics of the dump in debug mode.
std::string statsText(int classifier, const std::vector<std::string>& slots, bool game);

}  // namespace oxa_e2e
