// oxa-tune: scores every classifier rule, GPU threshold and sampling interval on labelled
// sessions (the service's debug log, the labels of its time and, where known, the GPU trace)
// and recommends a setting. Every setting runs through the real receiver and sampling hold
// on the log's own clock (see Sweep.h); nothing here sleeps or talks to a service.

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <log/log_sink.h>

#include "CycleCost.h"
#include "Output.h"
#include "OutputCheck.h"
#include "Proposals.h"
#include "Ranking.h"
#include "RuleTable.h"
#include "Session.h"
#include "Sweep.h"

using namespace oxa_tune;

namespace {

// Status 1 means the run itself failed, 2 that the command line was wrong.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kMaxThreshold = 100;
constexpr uint32_t kMaxIntervalMs = 3600000;
constexpr uint32_t kFirstYear = 1970;
constexpr uint32_t kLastYear = 9999;

// The text holds three "%u-%u" pairs, filled by the three pairs of arguments at the end; a range
// added to or taken from the text needs the same change there. A literal percent sign is written
// twice.
void printUsage(FILE* out) {
    (void)fprintf(
            out,
            "usage: oxa-tune SESSION... [--rules %u-%u] [--threshold 5:90:5] "
            "[--interval 100,250,500,1000,2000]\n"
            "                [--json FILE] [--svg FILE] [--cycle-cost FILE] [--top N] [-j N] "
            "[--year Y]\n"
            "                [--objective constrained|balanced|accuracy] [--min-game P]\n"
            "                [--overrides-out FILE]\n"
            "Scores each rule, threshold and interval on labelled sessions and recommends one.\n"
            "A SESSION is a folder with service.log (debug mode), labels.txt and optionally "
            "gpu.txt.\n"
            "  --rules LIST       rules, e.g. %u-%u or 2,4 (default %u-%u: every rule of the "
            "service)\n"
            "  --threshold LIST   GPU thresholds, FROM:TO:STEP or a list (default 5:90:5)\n"
            "  --interval LIST    sampling intervals in ms (default 100,250,500,1000,2000); a "
            "session\n"
            "                     without gpu.txt keeps the interval it logged\n"
            "  --json FILE        every setting's scores for scripts\n"
            "  --svg FILE         the Pareto front as a picture\n"
            "  --cycle-cost FILE  the sampling cycle's cost from bench results (tune.json)\n"
            "  --objective O      constrained (default), balanced or accuracy\n"
            "  --min-game P       constrained: the share of game time, in %%, to judge game "
            "(default 90)\n"
            "  --overrides-out FILE  the overrides proposed for the pick, as the service's "
            "override file\n"
            "  --top N            table rows shown besides the recommended and the default "
            "(default 20;\n"
            "                     0: all)\n"
            "  -j N               worker processes (default: the cores this may use)\n"
            "  --year Y           the year of each file's first time, where its times carry "
            "none (default:\n"
            "                     the latest that puts its last time at or before the file's "
            "last change)\n"
            "  --help, --version\n",
            firstRule(), lastRule(), firstRule(), lastRule(), firstRule(), lastRule());
}

// An empty path means the file was not asked for. `jobs` of 0 stands for the usable cores, and
// `top` of 0 for all rows. The thresholds start empty and are filled by parseArgs().
struct Options {
    std::vector<std::string> sessions;
    Grid grid{tableRules(), {}, {100, 250, 500, 1000, 2000}};
    std::string json, svg, cycleCost, overridesOut;
    size_t top = 20;
    unsigned jobs = 0;
    int year = 0;  // 0: worked out from each file
    RankOptions rank;
};

// Both bounds belong to the range, and an empty list passes. It adds the lower bound, which the
// calls to parseList() do not pass.
bool withinRange(const std::vector<uint32_t>& values, uint32_t low, uint32_t high) {
    for (uint32_t v : values)
        if (v < low || v > high) return false;
    return true;
}

// Returns 0 to go on or the exit status to leave with; --help and --version end the process right
// here. Sessions and options may be mixed in any order, and an option given twice keeps its last
// value.
int parseArgs(int argc, char** argv, Options* o) {
    // Makes the 18 defaults 5, 10, up to 90 before any argument is read, so that --threshold
    // replaces the whole list instead of adding to it.
    for (uint32_t t = 5; t <= 90; t += 5) o->grid.thresholds.push_back(t);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            exit(0);
        }
        if (arg == "--version") {
            printf("oxa-tune %s\n", OXA_VERSION);
            exit(0);
        }
        // A lone "-" is too short to be an option and is taken as a session folder.
        if (arg.size() > 1 && arg[0] == '-') {
            if (i + 1 >= argc) {
                (void)fprintf(stderr, "oxa-tune: %s needs a value\n", arg.c_str());
                return kExitUsage;
            }
            // The next argument is the value whatever it looks like, even when it starts with a
            // dash.
            const std::string value = argv[++i];
            std::vector<uint32_t> list;
            bool ok = true;
            std::string takes;  // what the option takes, for the message on a bad value
            if (arg == "--rules") {
                takes = "rules " + std::to_string(firstRule()) + " to " +
                        std::to_string(lastRule()) + ", as a list (2,4) or a range (1-" +
                        std::to_string(lastRule()) + ")";
                ok = parseList(value, &list, lastRule()) &&
                     withinRange(list, firstRule(), lastRule());
                // Being between the first and the last rule is not enough: each number must also
                // be a rule of the table.
                for (uint32_t rule : list) ok = ok && isTableRule(rule);
                // Storing the list before `ok` is tested does no harm, since a bad value ends the
                // parsing below.
                o->grid.rules = list;
            } else if (arg == "--threshold") {
                takes = "GPU thresholds 0 to " + std::to_string(kMaxThreshold) +
                        ", as FROM:TO:STEP or a list";
                ok = parseList(value, &list, kMaxThreshold);
                o->grid.thresholds = list;
            } else if (arg == "--interval") {
                takes = "intervals of 1 to " + std::to_string(kMaxIntervalMs) + " ms, as a list";
                // The lower bound of 1 keeps out an interval of 0, which has no sampling rate.
                ok = parseList(value, &list, kMaxIntervalMs) &&
                     withinRange(list, 1, kMaxIntervalMs);
                o->grid.intervalsMs = list;
            } else if (arg == "--json") {
                o->json = value;
            } else if (arg == "--svg") {
                o->svg = value;
            } else if (arg == "--overrides-out") {
                o->overridesOut = value;
            } else if (arg == "--cycle-cost") {
                o->cycleCost = value;
            } else if (arg == "--objective") {
                takes = "constrained, balanced or accuracy";
                ok = parseObjective(value, &o->rank.objective);
            } else if (arg == "--min-game") {
                takes = "a whole percentage, 0 to 100";
                // A list or range of several values is refused by the size check. A value of 90 is
                // stored as the share 0.9.
                ok = parseList(value, &list, 100) && list.size() == 1;
                if (ok) o->rank.minGame = list[0] / 100.0;
            } else if (arg == "--year") {
                takes = "a year, " + std::to_string(kFirstYear) + " to " +
                        std::to_string(kLastYear);
                ok = parseList(value, &list, kLastYear) && list.size() == 1 &&
                     withinRange(list, kFirstYear, kLastYear);
                if (ok) o->year = int(list[0]);
            } else if (arg == "--top" || arg == "-j") {
                takes = arg == "--top" ? "a count of rows, 0 (all) or more"
                                       : "a count of processes, 1 or more";
                // One number, never a range to spread out.
                ok = value.find_first_not_of("0123456789") == std::string::npos &&
                     parseList(value, &list) && (arg == "--top" || list[0] > 0);
                // `-j 0` was refused above, so a `jobs` of 0 still means that no count was given,
                // while `--top 0` is a valid request for all rows.
                if (ok && arg == "--top") o->top = list[0];
                if (ok && arg == "-j") o->jobs = list[0];
            } else {
                (void)fprintf(stderr, "oxa-tune: unknown option %s\n", arg.c_str());
                printUsage(stderr);
                return kExitUsage;
            }
            // One message serves all options. Those that take a path never clear `ok`, so they can
            // leave `takes` empty.
            if (!ok) {
                (void)fprintf(stderr, "oxa-tune: %s %s: not a valid value; %s takes %s\n",
                              arg.c_str(), value.c_str(), arg.c_str(), takes.c_str());
                return kExitUsage;
            }
            continue;
        }
        o->sessions.push_back(arg);
    }
    if (o->sessions.empty()) {
        (void)fprintf(stderr, "oxa-tune: no session given\n");
        printUsage(stderr);
        return kExitUsage;
    }
    return 0;
}

// Counts the cores this process may run on, not those of the machine, so a limit set with taskset
// or a cpuset holds for the workers too. If the mask cannot be read, one process does the work.
unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return unsigned(CPU_COUNT(&set));
    return 1;
}

// Replaces what the file held. Reports a failure itself, so callers only need to keep the result.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test matters: a full disk may show only when the buffered text is
    // flushed.
    out.close();
    if (!out) {
        (void)fprintf(stderr, "oxa-tune: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The receivers' own lines (foreground changes) say nothing the report does not.
void dropLine(void*, int, const char*, const char*) {}

}  // namespace

// Goes from arguments to sessions, sweep, ranking and proposals, and only then prints. A fault up
// to that point ends the run with no report and no file written; a fault while writing one of the
// outputs still lets the others be written, and shows in the exit status.
int main(int argc, char** argv) {
    Options options;
    if (const int status = parseArgs(argc, argv, &options)) return status;
    // Set before any replay, so that forked workers inherit it and stay quiet too.
    oxa_log_set_sink(dropLine, nullptr);

    double cycleCostNs = kDefaultCycleCostNs;
    std::string costSource = "the default, measured by BM_SamplingCycle of bench/";
    std::string error;
    if (!options.cycleCost.empty()) {
        if (!readCycleCost(options.cycleCost, &cycleCostNs, &error)) {
            (void)fprintf(stderr, "oxa-tune: %s\n", error.c_str());
            return kExitFailed;
        }
        // The source travels with the number into the report, so a reader can tell a measured cost
        // from the default.
        costSource = "BM_SamplingCycle in " + options.cycleCost;
    }

    // Sized once and filled in place. Sweep keeps a reference to this vector and the report facts
    // a pointer, so it must not change after loading.
    std::vector<Session> sessions(options.sessions.size());
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (!loadSession(options.sessions[i], options.year, &sessions[i], &error)) {
            (void)fprintf(stderr, "oxa-tune: %s\n", error.c_str());
            return kExitFailed;
        }
    }

    Sweep sweep(sessions, options.grid, cycleCostNs);
    const bool terminal = isatty(STDERR_FILENO) == 1;
    // Redraws one line by returning to its start, which is of use on a terminal only; a redirected
    // stderr gets no progress at all. When the last replay is done, the line is erased so that
    // later messages start on an empty one.
    auto progress = [terminal](size_t done, size_t total) {
        if (!terminal) return;
        (void)fprintf(stderr, "\roxa-tune: %zu/%zu replays", done, total);
        if (done == total) (void)fprintf(stderr, "\r\033[K");
    };
    if (!sweep.run(options.jobs > 0 ? options.jobs : usableCores(), progress, &error)) {
        (void)fprintf(stderr, "oxa-tune: %s\n", error.c_str());
        return kExitFailed;
    }

    const Ranking ranking = rank(sweep, options.rank);
    RunFacts facts{&sessions, &options.grid, &sweep, cycleCostNs, costSource};
    // Declared outside the block below because `facts` keeps a pointer to it until the reports are
    // written. Without any ranked row its list stays empty.
    ProposalReport proposals;
    if (!ranking.rows.empty()) {
        // The pick scored again through the replay, the service holding the proposals.
        const Ranked& pick = ranking.rows[ranking.recommended];
        proposals.setting = pick.setting;
        proposals.proposals = proposeOverrides(sessions, sweep, pick.setting);
        proposals.without = pick.score;
        // Without proposals nothing would change, so the pick's own score stands for both sides
        // and the second sweep is saved.
        proposals.with = pick.score;
        if (!proposals.proposals.empty()) {
            // A grid of just the pick. The sweep adds the default setting by itself, so a session
            // may need two replays here, or one where the pick has the default's threshold and
            // effective interval.
            const Grid only{
                    {pick.setting.rule}, {pick.setting.threshold}, {pick.setting.intervalMs}};
            // Replays all sessions, not only those a proposal came from, so that `with` and
            // `without` cover the same time and can be compared.
            Sweep overridden(sessions, only, cycleCostNs, overrideEntries(proposals.proposals));
            if (!overridden.run(options.jobs > 0 ? options.jobs : usableCores(), nullptr, &error)) {
                (void)fprintf(stderr, "oxa-tune: %s\n", error.c_str());
                return kExitFailed;
            }
            proposals.with = overridden.score(pick.setting);
        }
        facts.proposals = &proposals;
    }
    printReport(stdout, facts, ranking, options.top);
    bool ok = true;
    // The write stands before `&& ok`, here and in the lines below, so that it is tried even when
    // an earlier output failed.
    if (!options.json.empty()) ok = writeFile(options.json, jsonReport(facts, ranking)) && ok;
    if (!options.svg.empty()) ok = writeFile(options.svg, svgFront(ranking)) && ok;
    if (!options.overridesOut.empty()) {
        // Called even when nothing was proposed, with an empty list then.
        if (!writeOverrideFile(options.overridesOut, proposals.proposals, &error)) {
            (void)fprintf(stderr, "oxa-tune: %s\n", error.c_str());
            ok = false;
        }
    }
    ok = oxa_tools::stdoutWritten("oxa-tune") && ok;
    return ok ? 0 : kExitFailed;
}
