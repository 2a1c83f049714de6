/*
 * Folds a grid of settings into as few replays as it can, runs them here or in forked workers, and
 * hands out the scores per setting. The constructor builds the units, one per session, effective
 * interval and threshold, whose rules run as lanes of one replay. run() fills each unit's scores,
 * and sessionScore() and score() then look them up, so they need a run() that succeeded. Workers
 * send scores as text lines that name a unit and a rule by index, which works because parent and
 * workers hold the same unit list from the fork on.
 */
#include "Sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "NodeCapture.h"
#include "Replay.h"

namespace oxa_tune {

namespace {

// Lists changes only: the first entry is the first change the lane made, not the state the log
// began in. A verdict of 1 is game, every other value non-game.
std::vector<Verdict> timelineOf(const oxa_replay::RuleLane& lane) {
    std::vector<Verdict> verdicts;
    for (const oxa_replay::VerdictChange& change : lane.changes()) {
        verdicts.push_back(Verdict{change.cause.timeMs, change.verdict == 1});
    }
    return verdicts;
}

// One score as one line of numbers, for the pipe from a worker.
std::string encode(size_t unit, size_t rule, const SessionScore& s) {
    // The order of the fields must match decode(). Each list follows its own count, so onset
    // delays of 120 and 300 are sent as "2 120 300" and an empty list as "0".
    std::ostringstream out;
    out << unit << ' ' << rule << ' ' << s.gameMs << ' ' << s.gameJudgedGameMs << ' ' << s.nonGameMs
        << ' ' << s.nonGameJudgedGameMs << ' ' << s.judgedGameMs << ' ' << s.missedOnsets << ' '
        << s.missedReleases << ' ' << s.changes << ' ' << s.nodeWrites << ' ' << s.durationMs << ' '
        << s.onsetDelays.size();
    for (int64_t d : s.onsetDelays) out << ' ' << d;
    out << ' ' << s.releaseDelays.size();
    for (int64_t d : s.releaseDelays) out << ' ' << d;
    out << ' ' << s.missedGames.size();
    for (uint32_t g : s.missedGames) out << ' ' << g;
    out << '\n';
    return out.str();
}

// Appends to the lists of `s`, so the caller passes a fresh score. The line comes without its line
// end.
bool decode(const std::string& line, size_t* unit, size_t* rule, SessionScore* s) {
    std::istringstream in(line);
    size_t onsets = 0, releases = 0;
    in >> *unit >> *rule >> s->gameMs >> s->gameJudgedGameMs >> s->nonGameMs >>
            s->nonGameJudgedGameMs >> s->judgedGameMs >> s->missedOnsets >> s->missedReleases >>
            s->changes >> s->nodeWrites >> s->durationMs >> onsets;
    // Testing the stream in each round ends the loop at the first number that does not read,
    // however large the count was.
    for (size_t i = 0; in && i < onsets; ++i) {
        int64_t d;
        in >> d;
        s->onsetDelays.push_back(d);
    }
    in >> releases;
    for (size_t i = 0; in && i < releases; ++i) {
        int64_t d;
        in >> d;
        s->releaseDelays.push_back(d);
    }
    size_t missed = 0;
    in >> missed;
    for (size_t i = 0; in && i < missed; ++i) {
        uint32_t g;
        in >> g;
        s->missedGames.push_back(g);
    }
    // Reading the last number up to the end of the line sets only the end flag, which still
    // converts to true. A missing or malformed number sets the fail flag and gives false.
    return bool(in);
}

// A write to a pipe may take only part of the text, so this goes on from `done` until all of it is
// out.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The parent's view of one worker: `fd` is the read end of its pipe, -1 once closed, and `pending`
// holds bytes received that do not make up a whole line yet.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;
};

// Closes the pipes of the workers started (a worker still writing then ends on the broken
// pipe) and reaps them. True when every one ended well.
bool stopWorkers(std::vector<Worker>* workers) {
    bool ok = true;
    for (Worker& w : *workers) {
        // Closing comes before the wait: a worker blocked on a full pipe would otherwise never
        // end, and the wait with it.
        if (w.fd >= 0) close(w.fd);
        w.fd = -1;
        // A slot without a pid was never started, which happens when starting the workers fails
        // halfway.
        if (w.pid <= 0) continue;
        int status = 0;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        w.pid = -1;
        // Death by a signal counts as a failure just as a nonzero exit code does. The loop goes on
        // after one, so the rest are reaped too.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

}  // namespace

// For example, a cycle of 50000 ns every 250 ms is 50 µs four times a second, so 200. An interval
// of 0 gives 0 instead of a division by zero.
double samplingCpuUsPerSecond(double cycleCostNs, uint32_t intervalMs) {
    // Cycles per second times the cost of one, in µs.
    return intervalMs == 0 ? 0 : cycleCostNs / 1000.0 * (1000.0 / intervalMs);
}

// Only plans the replays; nothing runs yet. `sessions` is kept by reference, so it must outlive
// the sweep and stay unchanged. With one session that has a trace, 2 rules, 3 thresholds and 1
// interval make 6 settings but only 3 units, besides one for the default where none of them fits
// it.
Sweep::Sweep(const std::vector<Session>& sessions, const Grid& grid, double cycleCostNs,
             const std::map<std::string, int32_t>& overrides)
    : mSessions(sessions), mCycleCostNs(cycleCostNs), mOverrides(overrides) {
    for (uint32_t interval : grid.intervalsMs)
        for (uint32_t threshold : grid.thresholds)
            for (uint32_t rule : grid.rules)
                mSettings.push_back(Setting{rule, threshold, interval});
    for (const Setting& setting : mSettings) need(setting);
    // Gives the default a score to compare with even outside the grid. It is not added to
    // mSettings, so inGrid() still tells the two cases apart.
    need(kDefaultSetting);
}

bool Sweep::inGrid(const Setting& setting) const {
    return std::find(mSettings.begin(), mSettings.end(), setting) != mSettings.end();
}

// Without a trace there is nothing to take new samples from, so settings that differ only in
// interval share that session's replay and its score.
uint32_t Sweep::effectiveInterval(size_t session, uint32_t intervalMs) const {
    return mSessions[session].hasGpuTrace() ? intervalMs : mSessions[session].loggedIntervalMs;
}

// Makes sure each session has a unit that covers `setting`, adding only what is missing. For a
// session without a trace that logged at 1000 ms, the intervals 100, 250 and 1000 all lead to the
// one key with 1000.
void Sweep::need(const Setting& setting) {
    for (size_t s = 0; s < mSessions.size(); ++s) {
        const Key key{s, effectiveInterval(s, setting.intervalMs), setting.threshold};
        auto found = mUnitOf.find(key);
        if (found == mUnitOf.end()) {
            // The map holds an index, not a pointer, since mUnits may move its elements as it
            // grows.
            found = mUnitOf.emplace(key, mUnits.size()).first;
            mUnits.push_back(Unit{s, std::get<1>(key), setting.threshold, {}, {}});
        }
        std::vector<uint32_t>& rules = mUnits[found->second].rules;
        // A rule's place in this list is also the index of its score, so rules are only appended,
        // and each just once.
        if (std::find(rules.begin(), rules.end(), setting.rule) == rules.end())
            rules.push_back(setting.rule);
    }
}

std::vector<std::string> Sweep::linesOf(size_t session, uint32_t intervalMs) const {
    const Session& s = mSessions[session];
    return withOverrides(linesAtInterval(s, intervalMs), s.year, mOverrides);
}

// Needs no run() before it and takes settings outside the grid too. The replay gets a single rule,
// so its first lane is the one wanted.
std::vector<Verdict> Sweep::timeline(const Setting& setting, size_t session) const {
    oxa_replay::NodeCapture node;
    oxa_replay::Replay replay({setting.rule}, setting.threshold, &node, mSessions[session].year);
    for (const std::string& line : linesOf(session, effectiveInterval(session, setting.intervalMs)))
        replay.feed(line);
    replay.finish();
    return timelineOf(*replay.lanes().front());
}

// Scores are pushed in the order of the lanes and later looked up by place in `unit.rules`, so the
// lanes have to come in the order the rules were passed.
std::vector<SessionScore> Sweep::runUnit(const Unit& unit, oxa_replay::NodeCapture* node,
                                         LinesCache* cache) const {
    const Session& session = mSessions[unit.session];
    // The lines depend on session and interval but not on the threshold, so units that differ only
    // in threshold reuse them. Entries stay until the cache goes, which costs memory for each pair
    // of session and interval.
    auto lines = cache->find({unit.session, unit.intervalMs});
    if (lines == cache->end()) {
        lines = cache->emplace(std::make_pair(unit.session, unit.intervalMs),
                               linesOf(unit.session, unit.intervalMs))
                        .first;
    }
    oxa_replay::Replay replay(unit.rules, unit.threshold, node, session.year);
    for (const std::string& line : lines->second) replay.feed(line);
    replay.finish();
    std::vector<SessionScore> scores;
    for (const auto& lane : replay.lanes()) {
        SessionScore s =
                scoreTimeline(timelineOf(*lane), session.labels, session.firstMs, session.lastMs);
        // These two come from the lane itself, since the timeline passed to the scoring carries no
        // commands.
        s.changes = uint32_t(lane->changes().size());
        s.nodeWrites = uint32_t(lane->commands().size());
        scores.push_back(std::move(s));
    }
    return scores;
}

bool Sweep::run(unsigned jobs, const std::function<void(size_t, size_t)>& progress,
                std::string* error) {
    // A count of 0 becomes 1, and there are never more workers than units, so none starts without
    // work.
    jobs = std::max(1u, std::min<unsigned>(jobs, unsigned(mUnits.size())));
    if (jobs > 1) return runInWorkers(jobs, progress, error);
    oxa_replay::NodeCapture node;
    if (!node.ready()) {
        *error = "cannot make the node capture";
        return false;
    }
    LinesCache cache;
    for (size_t i = 0; i < mUnits.size(); ++i) {
        mUnits[i].scores = runUnit(mUnits[i], &node, &cache);
        if (progress) progress(i + 1, mUnits.size());
    }
    return true;
}

// A worker's whole life after the fork: its own node capture, the units dealt to it in turn
// (so that long and short sessions spread evenly), each unit's scores written as it ends.
bool Sweep::workOn(unsigned worker, unsigned jobs, int fd) const {
    oxa_replay::NodeCapture node;
    if (!node.ready()) return false;
    LinesCache cache;
    // With 3 jobs, worker 1 takes units 1, 4, 7 and so on. As the workers are numbered from 0 to
    // jobs - 1, each unit falls to exactly one of them.
    for (size_t i = worker; i < mUnits.size(); i += jobs) {
        const std::vector<SessionScore> scores = runUnit(mUnits[i], &node, &cache);
        std::string text;
        // Sends `r`, the rule's place in the unit, not the rule's number.
        for (size_t r = 0; r < scores.size(); ++r) text += encode(i, r, scores[r]);
        if (!writeAll(fd, text)) return false;
    }
    return true;
}

bool Sweep::runInWorkers(unsigned jobs, const std::function<void(size_t, size_t)>& progress,
                         std::string* error) {
    std::vector<Worker> workers(jobs);
    for (unsigned k = 0; k < jobs; ++k) {
        int fds[2] = {-1, -1};
        const pid_t pid = pipe2(fds, O_CLOEXEC) == 0 ? fork() : -1;
        // The message is made before the closes below, which could change errno. When the pipe
        // itself failed, both entries are still -1 and there is nothing to close.
        if (pid < 0) {
            *error = std::string("cannot start a worker: ") + strerror(errno);
            if (fds[0] >= 0) close(fds[0]);
            if (fds[1] >= 0) close(fds[1]);
            stopWorkers(&workers);
            return false;
        }
        if (pid == 0) {
            close(fds[0]);
            // The fork copied the read ends of the earlier workers' pipes. Left open here, they
            // would keep those workers from seeing a broken pipe when the parent closes its own
            // end.
            for (unsigned j = 0; j < k; ++j) close(workers[j].fd);
            // _exit() skips the exit handlers and the flushing of stdio, so output the parent had
            // buffered at the fork is not written twice.
            _exit(workOn(k, jobs, fds[1]) ? 0 : 1);
        }
        // While the parent held a write end, read() would never report the end of the pipe, and
        // the loop below would not finish.
        close(fds[1]);
        workers[k].pid = pid;
        workers[k].fd = fds[0];
    }
    std::vector<size_t> received(mUnits.size(), 0);
    size_t done = 0;
    bool ok = true;
    size_t open = workers.size();
    while (open > 0) {
        std::vector<pollfd> polls;
        for (const Worker& w : workers)
            if (w.fd >= 0) polls.push_back(pollfd{w.fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            *error = std::string("poll: ") + strerror(errno);
            ok = false;
            break;
        }
        for (Worker& w : workers) {
            if (w.fd < 0) continue;
            const auto it = std::find_if(polls.begin(), polls.end(),
                                         [&](const pollfd& p) { return p.fd == w.fd; });
            // Any event counts, not just POLLIN: a pipe whose worker has ended may report only a
            // hang-up, and the read must still happen to close it.
            if (it == polls.end() || it->revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(w.fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            // The end of the pipe and a read error are treated alike here; the exit codes and the
            // count of finished units decide below whether the work was complete.
            if (n <= 0) {
                close(w.fd);
                w.fd = -1;
                --open;
                continue;
            }
            w.pending.append(buffer, size_t(n));
            size_t end;
            // A read can end in the middle of a number, so only text up to a line end is decoded
            // and the rest waits for the next read.
            while ((end = w.pending.find('\n')) != std::string::npos) {
                size_t unit = 0, rule = 0;
                SessionScore score;
                if (!decode(w.pending.substr(0, end), &unit, &rule, &score) ||
                    unit >= mUnits.size() || rule >= mUnits[unit].rules.size()) {
                    *error = "a worker sent a score that does not read";
                    ok = false;
                } else {
                    // All slots are made at the first score, so the rules of a unit may arrive in
                    // any order.
                    if (mUnits[unit].scores.empty())
                        mUnits[unit].scores.resize(mUnits[unit].rules.size());
                    mUnits[unit].scores[rule] = std::move(score);
                    if (++received[unit] == mUnits[unit].rules.size()) {
                        ++done;
                        if (progress) progress(done, mUnits.size());
                    }
                }
                w.pending.erase(0, end + 1);
            }
        }
    }
    // stopWorkers() stands first so that it runs in every case; an earlier error keeps its
    // message.
    if (!stopWorkers(&workers) && ok) {
        *error = "a worker of the sweep failed";
        ok = false;
    }
    if (ok && done != mUnits.size()) {
        *error = "the workers left replays undone";
        ok = false;
    }
    return ok;
}

// Throws std::out_of_range for a setting the constructor did not plan, and also before run(): a
// rule not found gives the index past the end, which at() refuses.
const SessionScore& Sweep::sessionScore(const Setting& setting, size_t session) const {
    const Unit& unit = mUnits[mUnitOf.at(
            Key{session, effectiveInterval(session, setting.intervalMs), setting.threshold})];
    const size_t rule = size_t(std::find(unit.rules.begin(), unit.rules.end(), setting.rule) -
                               unit.rules.begin());
    return unit.scores.at(rule);
}

SettingScore Sweep::score(const Setting& setting) const {
    std::vector<const SessionScore*> scores;
    std::vector<double> cpu;
    for (size_t s = 0; s < mSessions.size(); ++s) {
        scores.push_back(&sessionScore(setting, s));
        // Uses the interval the session really ran with, so one without a trace counts its logged
        // rate under every setting.
        cpu.push_back(
                samplingCpuUsPerSecond(mCycleCostNs, effectiveInterval(s, setting.intervalMs)));
    }
    return combine(scores, cpu);
}

}  // namespace oxa_tune
