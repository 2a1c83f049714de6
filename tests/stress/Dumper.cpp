/*
 * Builds the body of a child process that dumps the service in a loop until its command descriptor
 * asks it to stop, then returns its counts as text. parseDumperReport turns that text back into a
 * DumperReport, so the writer at the end of dumperBody and the parser must agree on field order
 * and line count. Output from both routes, the direct call and the tool, goes through
 * wellFormedDump.
 */
#include "Dumper.h"

#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include <binder/IServiceManager.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "IOrvexaService.h"
#include "Process.h"
#include "TestEnv.h"

using namespace android;

namespace oxa_stress {

namespace {

// One dump in this many is made by the dumpsys tool.
constexpr int kProgramEvery = 25;
// The stop request is looked at between dumps, so a stuck dumpsys can hold up the stop by as much
// as this.
constexpr std::chrono::milliseconds kProgramTimeout(60000);

// A text on one line of the report.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = '|';
    }
    return text;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

Vector<String16> argsOf(int variant) {
    Vector<String16> args;
    if (variant % 3 != 0) args.add(String16("--version"));
    if (variant % 3 == 2) args.add(String16("-a"));
    return args;
}

}  // namespace

// The lines of the statistics and the version line; the slots may hold any state a reporter
// sent, by name or number.
bool wellFormedDump(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const bool known = line == "stats:" || startsWith(line, "classifier=") ||
                           (startsWith(line, "  [") && line.find("]=") != std::string::npos) ||
                           line == "mode: Game" || line == "mode: Non-game" ||
                           line == "WEXL version: 1.00" || line == "WEXL version: 1.20" ||
                           line == "WEXL version: 2.00";
        if (!known) return false;
    }
    // getline hides whether the last line ended in a newline: a dump cut off after "classifier="
    // passes the loop and is caught here. An empty text is accepted, as a refused dump may write
    // nothing.
    return text.empty() || text.back() == '\n';
}

StressChild::Body dumperBody() {
    return [](int commandFd) {
        DumperReport report;
        const sp<IBinder> service =
                defaultServiceManager()->checkService(String16(kOrvexaServiceName));
        const std::string refusedStatus = "(status " + std::to_string(FAILED_TRANSACTION) + ")";
        for (int n = 0; service != nullptr && !stopRequested(commandFd); ++n) {
            std::string text;
            // True for n = 24, 49 and so on, so 24 in-process dumps come before the first dumpsys
            // run.
            if (n % kProgramEvery == kProgramEvery - 1) {
                const oxa_test::RunResult r = oxa_test::runProgram(
                        "dumpsys", {kOrvexaServiceName, "--version"}, "", kProgramTimeout);
                ++report.programs;
                text = r.out;
                // A refusal seen through dumpsys is exit code 1 with the status number in its
                // error output; another failure counts as a bad program, and the first is kept in
                // words.
                if (r.finished && r.exitCode == 1 &&
                    r.err.find(refusedStatus) != std::string::npos) {
                    ++report.refused;
                } else if (!r.finished || r.exitCode != 0) {
                    if (report.badPrograms++ == 0) {
                        report.firstBadProgram = "exit " + std::to_string(r.exitCode) + ", " +
                                                 (r.finished ? "" : "killed after the timeout, ") +
                                                 r.err.substr(0, 2000);
                    }
                }
            } else {
                status_t err = NO_ERROR;
                text = oxa_test::captureFd([&](int fd) { err = service->dump(fd, argsOf(n)); });
                ++report.dumps;
                if (err == FAILED_TRANSACTION) {
                    ++report.refused;
                } else if (err != NO_ERROR && report.bad++ == 0) {
                    report.firstBad = "status " + std::to_string(err);
                }
            }
            if (!wellFormedDump(text) && report.bad++ == 0) report.firstBad = text.substr(0, 200);
        }
        // The loop never ran in this case and the counts are all 0, so this text is the sole sign
        // of it.
        if (service == nullptr) report.firstBad = "service not found";
        std::ostringstream out;
        out << report.dumps << " " << report.refused << " " << report.bad << " " << report.programs
            << " " << report.badPrograms << "\n"
            << oneLine(report.firstBad) << "\n"
            << oneLine(report.firstBadProgram) << "\n";
        return out.str();
    };
}

bool parseDumperReport(const std::string& text, DumperReport* report) {
    std::istringstream in(text);
    if (!(in >> report->dumps >> report->refused >> report->bad >> report->programs >>
          report->badPrograms)) {
        return false;
    }
    // Steps over the newline after the last number; otherwise the first getline would return an
    // empty text and firstBadProgram would receive firstBad. The two reads also rely on oneLine
    // having replaced inner newlines.
    in.ignore(1);
    std::getline(in, report->firstBad);
    std::getline(in, report->firstBadProgram);
    return true;
}

}  // namespace oxa_stress
