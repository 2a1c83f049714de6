// oxa-replay: replays the scene service's own log (logcat threadtime, debug mode) through
// the service's real scene code, once per classifier rule, and tells when and why each
// verdict changed, what the driver's node was told, and where the rules disagree. With
// --follow it reads a log that is still being written and shows each change as it happens.
//
// One thread. Nothing is slept in a replay and no binder is used; a live log is waited for
// with poll. The receivers write their node commands into a private directory of this
// process (see NodeCapture.h).

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <log/log.h>
#include <log/log_sink.h>

#include "ClassifierRules.h"
#include "LineReader.h"
#include "NodeCapture.h"
#include "OutputCheck.h"
#include "Picture.h"
#include "Replay.h"
#include "Report.h"
#include "TraceWriter.h"

using namespace oxa_replay;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A live log that has paused this long settles an event whose skip is undecided.
constexpr int kIdleMs = 100;
// How often a followed file is looked at again once its end is reached.
constexpr int kFilePollMs = 100;
// The years --year takes: those the log's clock can stand for.
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 9999;

volatile sig_atomic_t sStop = 0;

void onStopSignal(int) { sStop = 1; }

void printUsage(FILE* out) {
    (void)fprintf(
            out,
            "usage: oxa-replay LOG [--rules 1,2,...] [--threshold N] [--picture FILE] [--node] "
            "[--follow] [--year Y]\n"
            "                  [--trace FILE [--trace-clock CLOCK] [--markers FILE "
            "[--markers-clock CLOCK]]]\n"
            "       oxa-replay --version\n"
            "Replays the service's log (logcat threadtime, debug mode; - is stdin) through the "
            "scene code.\n"
            "  --rules LIST    rules to replay, comma-separated; \"logged\" follows the rule as "
            "the log\n"
            "                  changed it (default: logged)\n"
            "  --threshold N   work the GPU states out again from the logged utilizations with "
            "threshold N,\n"
            "                  in place of the threshold the log had and of its changes\n"
            "  --picture FILE  write an SVG of the inputs and of each rule's verdict over time\n"
            "  --node          print the commands the driver's node was told, one a line, "
            "instead of the\n"
            "                  timelines\n"
            "  --follow        read a log that is still being written and show each change as "
            "it comes\n"
            "  --year Y        the year of the log's first line (its lines carry none); by "
            "default the latest\n"
            "                  that puts the last line at or before the file's last change, or "
            "for a live log\n"
            "                  the first line at or before the clock\n"
            "  --trace FILE    write a trace (Trace Event Format, JSON) for the platform's trace "
            "viewer\n"
            "  --trace-clock CLOCK\n"
            "                  the clock of its times: realtime (default), boottime or monotonic\n"
            "  --markers FILE  merge the service's trace markers (the host's marker file, or a "
            "trace\n"
            "                  buffer read back) into the trace\n"
            "  --markers-clock CLOCK\n"
            "                  the clock of the markers' times (default realtime, as the host "
            "writes them)\n"
            "Where the log cannot tell what the service did, a warning names the line.\n");
}

struct Options {
    std::string log;
    std::vector<uint32_t> rules;
    std::optional<uint32_t> threshold;
    std::string picture;
    bool node = false;
    bool follow = false;
    int year = 0;  // 0: worked out from the log and its file
    std::string trace;
    TraceClock traceClock = TraceClock::Realtime;
    std::string markers;
    TraceClock markersClock = TraceClock::Realtime;
};

bool parseClockArg(const char* option, const char* value, TraceClock* clock) {
    if (parseTraceClock(value, clock)) return true;
    (void)fprintf(stderr, "oxa-replay: %s takes realtime, boottime or monotonic, given %s\n",
                  option, value);
    return false;
}

bool parseNumber(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (v > UINT32_MAX) return false;
    *value = uint32_t(v);
    return true;
}

bool parseRules(const std::string& list, std::vector<uint32_t>* rules) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string word =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t rule;
        if (word == "logged") {
            rule = RuleLane::kRuleAsLogged;
        } else if (!parseNumber(word, &rule) || rule == RuleLane::kRuleAsLogged) {
            return false;
        }
        rules->push_back(rule);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !rules->empty();
}

// The service takes any rule, and one outside its rule table is never a game: replayed all
// the same, with a word that this is all it can show.
void noteRulesWithoutGame(const std::vector<uint32_t>& rules) {
    const uint32_t first = android::kClassifierRules[0].number;
    const uint32_t last = android::kClassifierRules[android::kClassifierRuleCount - 1].number;
    for (uint32_t rule : rules) {
        if (rule == RuleLane::kRuleAsLogged || android::findClassifierRule(rule) != nullptr) {
            continue;
        }
        (void)fprintf(stderr,
                      "oxa-replay: rule %u is never a game: only rules %u to %u can give game, and "
                      "the service takes any other as non-game always\n",
                      rule, first, last);
    }
}

int usageError(const std::string& text) {
    (void)fprintf(stderr, "oxa-replay: %s\n", text.c_str());
    printUsage(stderr);
    return kExitUsage;
}

// What an option's value is, for its usage error.
std::string valueName(const std::string& option) {
    if (option == "--rules") return "LIST";
    if (option == "--threshold") return "N";
    if (option == "--year") return "Y";
    if (option == "--trace-clock" || option == "--markers-clock") return "CLOCK";
    return "FILE";
}

int parseArgs(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--rules" || arg == "--threshold" || arg == "--picture" ||
                                arg == "--trace" || arg == "--markers" || arg == "--trace-clock" ||
                                arg == "--markers-clock" || arg == "--year";
        if (takesValue && i + 1 >= argc)
            return usageError(arg + " needs a value (" + valueName(arg) + ")");
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            exit(0);
        } else if (arg == "--version") {
            printf("oxa-replay %s\n", OXA_VERSION);
            exit(0);
        } else if (arg == "--rules") {
            if (!parseRules(argv[++i], &options->rules)) {
                (void)fprintf(stderr, "oxa-replay: --rules takes numbers or \"logged\", given %s\n",
                              argv[i]);
                return kExitUsage;
            }
        } else if (arg == "--threshold") {
            uint32_t threshold;
            if (!parseNumber(argv[++i], &threshold)) {
                (void)fprintf(stderr,
                              "oxa-replay: --threshold takes a number from 0 to %u, given %s\n",
                              UINT32_MAX, argv[i]);
                return kExitUsage;
            }
            options->threshold = threshold;
        } else if (arg == "--year") {
            uint32_t year;
            if (!parseNumber(argv[++i], &year) || year < kFirstYear || year > kLastYear) {
                (void)fprintf(stderr, "oxa-replay: --year takes a year from %d to %d, given %s\n",
                              kFirstYear, kLastYear, argv[i]);
                return kExitUsage;
            }
            options->year = int(year);
        } else if (arg == "--picture") {
            options->picture = argv[++i];
        } else if (arg == "--trace") {
            options->trace = argv[++i];
        } else if (arg == "--markers") {
            options->markers = argv[++i];
        } else if (arg == "--trace-clock" || arg == "--markers-clock") {
            TraceClock* clock =
                    arg == "--trace-clock" ? &options->traceClock : &options->markersClock;
            if (!parseClockArg(argv[i], argv[i + 1], clock)) return kExitUsage;
            ++i;
        } else if (arg == "--node") {
            options->node = true;
        } else if (arg == "--follow") {
            options->follow = true;
        } else if ((arg == "-" || arg[0] != '-') && options->log.empty()) {
            options->log = arg;
        } else {
            return usageError("unexpected " + arg);
        }
    }
    if (options->log.empty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    if (!options->markers.empty() && options->trace.empty()) {
        (void)fprintf(stderr, "oxa-replay: --markers are merged into a trace: give --trace FILE\n");
        return kExitUsage;
    }
    if (options->rules.empty()) options->rules.push_back(RuleLane::kRuleAsLogged);
    noteRulesWithoutGame(options->rules);
    return 0;
}

// The picture and the trace are written after the whole replay: a path that cannot take one is
// said, with its option, before the replay runs, not after its output. An existing file must be
// writable; else its folder.
bool outputWritable(const char* option, const char* what, const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            (void)fprintf(stderr, "oxa-replay: %s: cannot write the %s to %s: it is a folder\n",
                          option, what, path.c_str());
            return false;
        }
        if (access(path.c_str(), W_OK) != 0) {
            (void)fprintf(stderr, "oxa-replay: %s: cannot write the %s to %s: %s\n", option, what,
                          path.c_str(), strerror(errno));
            return false;
        }
        return true;
    }
    const size_t slash = path.rfind('/');
    const std::string folder =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        (void)fprintf(stderr, "oxa-replay: %s: cannot write the %s to %s: folder %s: %s\n", option,
                      what, path.c_str(), folder.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The markers are read after the replay, to take those of a live session up to its end; a file
// that cannot be read is said, with its option, before.
bool markersReadable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
        (void)fprintf(stderr, "oxa-replay: --markers: cannot open %s: %s\n", path.c_str(),
                      strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        (void)fprintf(stderr,
                      "oxa-replay: --markers: %s is a folder, not a file of trace markers\n",
                      path.c_str());
        return false;
    }
    return true;
}

// The log's descriptor, or -1 after saying why there is none.
int openLog(const std::string& path) {
    if (path == "-") return STDIN_FILENO;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        (void)fprintf(stderr, "oxa-replay: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        (void)fprintf(stderr,
                      "oxa-replay: %s is a folder, not a log: give the file that holds the log\n",
                      path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// The replayed receivers log as the service does; only their errors matter here.
void logSink(void*, int prio, const char* tag, const char* text) {
    if (prio >= ANDROID_LOG_ERROR) {
        (void)fprintf(stderr, "oxa-replay: the replayed %s said: %s\n", tag ? tag : "code", text);
    }
}

void installStopSignals() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or poll that waits for a live log returns, and the loop ends.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The year of the first line of a whole file that is not followed: the latest that puts its
// last line at or before the file's last change. Reads the file once and goes back to its
// start; 0 when no line carries a time without a year (or the file cannot be gone through).
int yearOfFile(int fd, const struct stat& st) {
    LineReader reader(fd);
    reader.stopWhen(&sStop);
    LogYear year;
    std::string line;
    while (reader.next(&line, -1) == LineReader::kLine) year.add(line);
    if (lseek(fd, 0, SEEK_SET) != 0) return 0;
    return year.firstYear(logClockMs(st.st_mtim));
}

// For a log read as it comes: the latest year that puts its first line at or before the
// clock, else this one.
int yearAtClock(const std::string& firstLine) {
    const int64_t now = logClockNowMs();
    if (const int year = latestYearOf(firstLine, now)) return year;
    const time_t seconds = time_t(now / 1000);
    struct tm fields;
    gmtime_r(&seconds, &fields);
    return fields.tm_year + 1900;
}

// Feeds the whole input, or with `follow` everything that comes until the input ends or a
// signal stops it. False when the input could not be read.
// `yearKnown` false: the year is worked out from the first line with a time and the clock.
bool readLog(int fd, bool follow, bool isFile, bool yearKnown, const std::string& source,
             Replay& replay) {
    LineReader reader(fd);
    reader.waitForWholeLines(follow && isFile);
    reader.stopWhen(&sStop);
    std::string line;
    while (!sStop) {
        const LineReader::Result result = reader.next(&line, follow ? kIdleMs : -1);
        if (result == LineReader::kLine) {
            if (!yearKnown && monthOf(line) > 0) {
                replay.setYear(yearAtClock(line));
                yearKnown = true;
            }
            replay.feed(line);
        } else if (result == LineReader::kNothingYet) {
            replay.idle(logClockNowMs());
        } else if (result == LineReader::kEnd && follow && isFile) {
            replay.idle(logClockNowMs());
            poll(nullptr, 0, kFilePollMs);  // a file has no readiness to wait for
        } else if (result == LineReader::kError) {
            (void)fprintf(stderr, "oxa-replay: cannot read %s: %s\n", source.c_str(),
                          strerror(errno));
            return false;
        } else {
            break;
        }
    }
    if (reader.cutLines() > 0) {
        (void)fprintf(
                stderr,
                "oxa-replay: %s: %zu line%s longer than %zu bytes, so not log lines: cut there "
                "and read as such\n",
                source.c_str(), reader.cutLines(), reader.cutLines() == 1 ? "" : "s",
                LineReader::kMaxLineBytes);
    }
    return true;
}

bool writeTraceFile(const Options& options, const Replay& replay, const std::string& source) {
    std::vector<TraceMarker> markers;
    TraceInput input;
    input.replay = &replay;
    input.source = source;
    input.clock = options.traceClock;
    if (!options.markers.empty()) {
        MarkerCounts counts;
        std::string error;
        if (!readMarkerFile(options.markers, &markers, &counts, &error, &sStop)) {
            (void)fprintf(stderr, "oxa-replay: --markers: %s\n", error.c_str());
            return false;
        }
        if (counts.withoutTime + counts.malformed > 0) {
            (void)fprintf(
                    stderr,
                    "oxa-replay: %s: %zu marker%s without a time (as a process writes them, not "
                    "read back from a trace buffer) and %zu unreadable left out, the first at "
                    "line %zu\n",
                    options.markers.c_str(), counts.withoutTime, counts.withoutTime == 1 ? "" : "s",
                    counts.malformed, counts.firstBadLine);
        }
        input.markers = &markers;
        input.markersClock = options.markersClock;
    }
    if (!writeTrace(options.trace, input)) return false;
    (void)fprintf(stderr, "oxa-replay: trace written to %s", options.trace.c_str());
    if (input.markers != nullptr) (void)fprintf(stderr, " with %zu markers merged", markers.size());
    (void)fprintf(stderr, "\n");
    return true;
}

// "[as logged]" and "[rule 4]   ": each lane's name for the live view, all of one width, so
// that the lines of several lanes align. Empty with one lane.
std::vector<std::string> liveLabels(const Replay& replay) {
    std::vector<std::string> labels;
    if (replay.lanes().size() < 2) return std::vector<std::string>(replay.lanes().size());
    size_t width = 0;
    for (const auto& lane : replay.lanes()) width = std::max(width, lane->name().size() + 2);
    for (const auto& lane : replay.lanes()) {
        std::string label = "[" + lane->name() + "]";
        labels.push_back(label + std::string(width - label.size(), ' '));
    }
    return labels;
}

// The live view: each change (or with --node each command) printed as it happens.
void followLive(Replay& replay, bool node) {
    (void)setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> labels = liveLabels(replay);
    for (size_t i = 0; i < replay.lanes().size(); ++i) {
        RuleLane& lane = *replay.lanes()[i];
        const std::string& label = labels[i];
        if (node) {
            lane.onCommand = [label](const RuleLane&, const NodeCommand& command) {
                printf("%s%s\n", label.empty() ? "" : (label + " ").c_str(),
                       commandText(command).c_str());
            };
        } else {
            lane.onChange = [&replay, label](const RuleLane&, const VerdictChange& change) {
                printf("%s\n", changeText(change, replay.firstMs(), label).c_str());
            };
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parseArgs(argc, argv, &options)) return status;
    if (!options.picture.empty() && !outputWritable("--picture", "picture", options.picture)) {
        return kExitFailed;
    }
    if (!options.trace.empty() && !outputWritable("--trace", "trace", options.trace)) {
        return kExitFailed;
    }
    if (!options.markers.empty() && !markersReadable(options.markers)) return kExitFailed;
    oxa_log_set_sink(logSink, nullptr);
    installStopSignals();

    const int fd = openLog(options.log);
    if (fd < 0) return kExitFailed;
    struct stat st;
    const bool isFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

    NodeCapture node;
    if (!node.ready()) return kExitFailed;
    int year = options.year;
    if (year == 0 && isFile && !options.follow) year = yearOfFile(fd, st);
    Replay replay(options.rules, options.threshold, &node, year);
    // Said where it happens: the line number leads, as a compiler's messages do.
    replay.onWarning = [](const Warning& w) {
        (void)fprintf(stderr, "oxa-replay: line %zu: %s\n", w.line, w.text.c_str());
    };
    if (options.follow) followLive(replay, options.node);
    const std::string source = options.log == "-" ? "stdin" : options.log;
    const bool readAll = readLog(fd, options.follow, isFile, year != 0, source, replay);
    if (fd != STDIN_FILENO) close(fd);
    replay.finish();

    if (!readAll && !replay.started()) return kExitFailed;
    if (!printDiagnostics(stderr, replay)) return kExitFailed;
    if (options.node) {
        if (!options.follow) printCommands(stdout, replay);
    } else {
        printTimelines(stdout, replay, source, !options.follow);
    }
    bool ok = readAll;
    if (!options.picture.empty()) {
        ok = writePicture(options.picture, replay) && ok;
        if (ok)
            (void)fprintf(stderr, "oxa-replay: picture written to %s\n", options.picture.c_str());
    }
    if (!options.trace.empty()) ok = writeTraceFile(options, replay, source) && ok;
    ok = oxa_tools::stdoutWritten("oxa-replay") && ok;
    return ok ? 0 : kExitFailed;
}
