// The same event as a one-way D-Bus message through a private bus daemon, back to back.

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "Bench.h"

namespace oxa_bench {

// Starts the daemon, the receiver and the sender in that order, as each needs the one before. On
// return the children are destroyed in reverse, and `env` goes last because their files lie under
// its directories.
double Bench::dbusBackToBack() {
    resetShared(mShared);
    oxa_test::PrivateDirs env("oxa-bench");
    const std::string dir = env.deviceRoot() + "/..";
    const std::string config = dir + "/bus.conf";
    env.writeFile(
            "../bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n"
            "  <listen>unix:path=" +
                    dir +
                    "/bus</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                    "  </policy>\n</busconfig>\n");
    int address[2];
    // Plain pipe() leaves the write end open across the daemon's exec. The 0 returned on failure
    // is a figure from which inTurn() makes no ratio.
    if (!expect(pipe(address) == 0, "a pipe for the bus address")) return 0;
    Child daemon(dir + "/dbus-daemon.log", [&] {
        close(address[0]);
        return dbusDaemonMain(config, address[1]);
    });
    // The driver must give up its write end, or fgets() below would wait for ever if the daemon
    // exited without printing an address.
    close(address[1]);
    char text[512] = "";
    FILE* in = fdopen(address[0], "r");
    const bool gotAddress = in != nullptr && fgets(text, sizeof(text), in) != nullptr;
    if (in != nullptr) (void)fclose(in);
    if (!expect(gotAddress, "the D-Bus daemon's address")) return 0;
    // The printed line ends in a newline, which would otherwise become part of the address.
    std::string bus(text);
    while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
    Child receiver(dir + "/dbus-receiver.log", [&] { return dbusReceiverMain(mShared, bus); });
    waitForFlag(mShared->hostReady, 1, "the D-Bus receiver");
    Child sender(dir + "/dbus-sender.log",
                 [&] { return dbusBurstSenderMain(mShared, bus, mSizes.dbusBurst); });
    expect(sender.wait(600000) == 0, "the D-Bus sender");
    // Samples are in nanoseconds and the factor makes them microseconds: 2500 becomes 2.5.
    return mean(pool("dbus_call", takeSamples(mShared, 1e-3)));
}

}  // namespace oxa_bench
