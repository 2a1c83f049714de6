/*
 * Adds up, per package, the labelled time a setting judges right and wrong, and turns the packages
 * it gets wrong by enough into override proposals. The same proposals are then printed as text, as
 * JSON, or written to the override file. The printing functions compute no scores: the caller
 * fills a ProposalReport with the scores without and with the overrides. overrideEntries is the
 * one step from proposals to the entries that are formatted for the file.
 */
#include "Proposals.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include "AppInfo.h"
#include "Format.h"
#include "PackageOverrides.h"

namespace oxa_tune {

namespace {

// All in milliseconds, summed over sessions. An override fixes one kind of missed time and spoils
// the right time of the opposite label, so the four are kept apart.
struct PackageTime {
    int64_t gameMissed = 0, gameRight = 0;        // game labels: judged non-game, game
    int64_t nonGameMissed = 0, nonGameRight = 0;  // non-game labels: judged game, non-game
};

const char* word(int32_t verdict) { return verdict == android::kModeGame ? "game" : "non-game"; }

// The shares are fractions and are printed as percentages; the widths line up with the header in
// printProposals.
std::string scoreRow(const char* name, const SettingScore& s) {
    return format("  %-10s %6.1f%%  %6.1f%%  %7.2f%%  %u", name, s.gameShare * 100,
                  s.nonGameShare * 100, s.accuracy * 100, s.missedOnsets);
}

std::string scoreJson(const SettingScore& s) {
    return format(
            "{\"gameJudgedGame\": %.4f, \"nonGameJudgedGame\": %.4f, \"accuracy\": %.4f, "
            "\"missedOnsets\": %u}",
            s.gameShare, s.nonGameShare, s.accuracy, s.missedOnsets);
}

}  // namespace

std::vector<Proposal> proposeOverrides(const std::vector<Session>& sessions, const Sweep& sweep,
                                       const Setting& setting) {
    // Ordered by package name, which gives the proposals their fixed order.
    std::map<std::string, PackageTime> times;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& session = sessions[i];
        // The sweep finds a session by its index, so `sessions` must be in the order the sweep
        // holds them.
        const std::vector<Verdict> verdicts = sweep.timeline(setting, i);
        for (const Label& label : session.labels) {
            if (label.package.empty() ||
                !android::PackageOverrides::nameProblem(label.package).empty())
                continue;
            // Scored as the scores are: only the time the log covers.
            const int64_t from = std::max(label.fromMs, session.firstMs);
            const int64_t to = std::min(label.toMs, session.lastMs);
            if (to <= from) continue;
            // What is not judged game counts as non-game. A game label clipped to 55000 ms with
            // 40000 judged game adds 40000 to gameRight and 15000 to gameMissed.
            const int64_t game = judgedGameWithin(verdicts, from, to);
            PackageTime& t = times[label.package];
            if (label.game) {
                t.gameRight += game;
                t.gameMissed += (to - from) - game;
            } else {
                t.nonGameMissed += game;
                t.nonGameRight += (to - from) - game;
            }
        }
    }
    std::vector<Proposal> proposals;
    for (const auto& [package, t] : times) {
        // The gain must pass the limit after the loss is taken off: 12000 ms missed less 4000
        // turned wrong is 8000, a proposal; exactly 5000 is not. If both tests would pass, the
        // game verdict wins, as one package gets one proposal.
        if (t.gameMissed - t.nonGameRight > kProposalMinMs) {
            proposals.push_back({package, android::kModeGame, t.gameMissed, t.nonGameRight});
        } else if (t.nonGameMissed - t.gameRight > kProposalMinMs) {
            proposals.push_back({package, android::kModeNonGame, t.nonGameMissed, t.gameRight});
        }
    }
    return proposals;
}

std::map<std::string, int32_t> overrideEntries(const std::vector<Proposal>& proposals) {
    std::map<std::string, int32_t> entries;
    for (const Proposal& p : proposals) entries[p.package] = p.verdict;
    return entries;
}

void printProposals(FILE* out, const ProposalReport& report) {
    const Setting& s = report.setting;
    if (report.proposals.empty()) {
        (void)fprintf(
                out,
                "proposed overrides: none (no package's labelled time is misjudged by more than "
                "%.0f s)\n",
                kProposalMinMs / 1000.0);
        // Without proposals there is nothing to compare, so the two score rows are left out.
        return;
    }
    (void)fprintf(out, "proposed overrides (packages the pick misjudges by more than %.0f s):\n",
                  kProposalMinMs / 1000.0);
    // Misjudged time was judged the opposite of the proposed verdict, hence the swapped word.
    for (const Proposal& p : report.proposals) {
        (void)fprintf(out,
                      "  %s %s: %.1f s of its labelled time judged %s; %.1f s judged right turn "
                      "wrong\n",
                      p.package.c_str(), word(p.verdict), double(p.misjudgedMs) / 1000.0,
                      p.verdict == android::kModeGame ? "non-game" : "game",
                      double(p.turnsWrongMs) / 1000.0);
    }
    (void)fprintf(
            out,
            "the pick (rule %u, %u ms) with and without them, replayed with the overrides in the "
            "service's file:\n"
            "                game   non-game  accuracy  games\n"
            "             judged game                 missed\n",
            s.rule, s.intervalMs);
    (void)fprintf(out, "%s\n%s\n", scoreRow("without", report.without).c_str(),
                  scoreRow("with", report.with).c_str());
}

std::string proposalsJson(const ProposalReport& report) {
    std::string text = "[";
    for (size_t i = 0; i < report.proposals.size(); ++i) {
        const Proposal& p = report.proposals[i];
        text += format(
                "%s{\"package\": %s, \"verdict\": \"%s\", \"misjudgedMs\": %lld, "
                "\"turnsWrongMs\": %lld}",
                i > 0 ? ", " : "", jsonString(p.package).c_str(), word(p.verdict),
                static_cast<long long>(p.misjudgedMs), static_cast<long long>(p.turnsWrongMs));
    }
    return "{\"proposals\": " + text + "], \"without\": " + scoreJson(report.without) +
           ", \"with\": " + scoreJson(report.with) + "}";
}

bool writeOverrideFile(const std::string& path, const std::vector<Proposal>& proposals,
                       std::string* error) {
    // In the same directory as `path`, so the rename stays within one file system and replaces the
    // old file in one step.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << android::PackageOverrides::format(overrideEntries(proposals));
        // Closed before the check, because buffered data may fail to write only at the flush.
        out.close();
        if (!out) {
            *error = "cannot write " + temporary + ": " + strerror(errno);
            unlink(temporary.c_str());  // a part of a file is left nowhere
            return false;
        }
    }
    // Until this succeeds the file at `path` is as it was.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temporary + " to " + path + ": " + strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace oxa_tune
