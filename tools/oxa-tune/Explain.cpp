/*
 * Compares the recommended setting with the default, session by session, and puts the differences
 * into sentences that Output.cpp prints in printReport and writes to the JSON in jsonReport.
 * Everything is read from the sweep's per-session scores, looked up by setting and session index,
 * so the sessions passed in must be those the sweep scored, in the same order.
 */
#include "Explain.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>

#include "Format.h"
#include "LogcatLine.h"

namespace oxa_tune {

namespace {

// A session's time judged as labelled, in ms.
int64_t judgedRight(const SessionScore& s) {
    // 50000 ms of game judged game and 30000 ms of non-game, of which 4000 judged game, give
    // 76000.
    return s.gameJudgedGameMs + s.nonGameMs - s.nonGameJudgedGameMs;
}

std::string gameText(const Session& session, const Label& label) {
    // Only the part of the label within the log is quoted: a label from 0 to 90000 in a log from
    // 20000 to 80000 reads 60.0 s.
    const int64_t from = std::max(label.fromMs, session.firstMs);
    const int64_t to = std::min(label.toMs, session.lastMs);
    return format("%s: game%s%s %s to %s (%.1f s)", session.name.c_str(),
                  label.package.empty() ? "" : " ", label.package.c_str(),
                  oxa_replay::clockText(from).c_str(), oxa_replay::clockText(to).c_str(),
                  double(to - from) / 1000);
}

// Milliseconds as seconds to a tenth, a difference under a twentieth as 0.0 rather than -0.0.
double tenths(int64_t ms) { return std::round(double(ms) / 100) / 10 + 0.0; }

bool missed(const SessionScore& s, uint32_t label) {
    return std::find(s.missedGames.begin(), s.missedGames.end(), label) != s.missedGames.end();
}

}  // namespace

Explanation explain(const std::vector<Session>& sessions, const Sweep& sweep,
                    const Ranking& ranking) {
    Explanation out;
    int64_t game = 0, nonGame = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const SessionScore& s = sweep.sessionScore(kDefaultSetting, i);
        game += s.gameMs;
        nonGame += s.nonGameMs;
    }
    for (const auto& [what, ms] :
         {std::make_pair("game", game), std::make_pair("non-game", nonGame)}) {
        if (ms >= kMinLabelledMs) continue;
        // Too little time does not stop the comparison below; it only clears the flag on which
        // printReport withholds its recommendation. The warnings are set before the return on
        // empty rows, so they are given even then.
        out.enough = false;
        out.warnings.push_back(
                format("only %.1f s of %s time labelled within the logs: at least "
                       "%lld s of each label are needed to recommend a setting",
                       double(ms) / 1000, what, static_cast<long long>(kMinLabelledMs / 1000)));
    }
    if (ranking.rows.empty()) return out;
    const Ranked& pick = ranking.rows[ranking.recommended];
    for (size_t i = 0; i < sessions.size(); ++i) {
        const SessionScore& p = sweep.sessionScore(pick.setting, i);
        const SessionScore& d = sweep.sessionScore(ranking.defaults.setting, i);
        // One net figure decides: 5 s won on game time and 5 s lost on non-game time make 0, and
        // the session enters neither list.
        const int64_t diff = judgedRight(p) - judgedRight(d);
        // Less than a tenth of a second either way is the sampling's own noise.
        if (llabs(static_cast<long long>(diff)) >= 100) {
            const std::string line = format(
                    "%s: %+.1f s judged as labelled (game time judged game %+.1f s, non-game "
                    "time judged non-game %+.1f s)",
                    sessions[i].name.c_str(), tenths(diff),
                    tenths(p.gameJudgedGameMs - d.gameJudgedGameMs),
                    tenths(d.nonGameJudgedGameMs - p.nonGameJudgedGameMs));
            (diff > 0 ? out.gains : out.losses).push_back(line);
        }
        for (uint32_t g : p.missedGames)
            out.missedByPick.push_back(gameText(sessions[i], sessions[i].labels[g]));
        for (uint32_t g = 0; g < sessions[i].labels.size(); ++g) {
            if (!sessions[i].labels[g].game) continue;
            const bool all = std::all_of(
                    ranking.rows.begin(), ranking.rows.end(),
                    [&](const Ranked& r) { return missed(sweep.sessionScore(r.setting, i), g); });
            // The pick is one of the rows, so a game listed here is in missedByPick too.
            if (all && missed(p, g))
                out.missedByAll.push_back(gameText(sessions[i], sessions[i].labels[g]));
        }
    }
    return out;
}

}  // namespace oxa_tune
