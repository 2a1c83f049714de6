// `cmd` against a real orvexa-host: the status after a session, the named setters beside the
// numbered codes they stand for, checked input, and the platform's messages and statuses.

#include <stdlib.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassifierRules.h"
#include "HostSession.h"
#include "IOrvexaService.h"
#include "OrvexaService.h"
#include "Process.h"
#include "TestEnv.h"

namespace {

using android::IOrvexaService;
using android::OrvexaService;
using oxa_e2e::HostSession;
using oxa_test::RunResult;
using oxa_test::TestEnv;

constexpr char kGame[] = "com.quorvel.game";
constexpr char kOther[] = "com.quorvel.other";
// cmd's status for a service that cannot be found, and the shell command's for a wrong
// command or value (BAD_VALUE, cut to the 8 bits of an exit status).
constexpr int kExitNoService = 20;
// BAD_VALUE is negative and an exit status keeps only the low 8 bits, so adding 256 gives what the
// caller sees: -22 (-EINVAL) becomes 234.
constexpr int kExitBadValue = 256 + android::BAD_VALUE;

RunResult cmd(const std::vector<std::string>& args) { return oxa_test::runProgram("cmd", args); }

// Takes its arguments by value because it puts the service name in front of them: {"status"} runs
// `cmd OrvexaService status`.
RunResult orvexa(std::vector<std::string> args) {
    args.insert(args.begin(), "OrvexaService");
    return cmd(args);
}

// The "name: value" lines of a status.
std::map<std::string, std::string> statusFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // Only lines that end in a newline count, and a repeated name keeps its last value. The split
    // is at the first ": ", so "last GPU sample: 10 at threshold 17: LOW" gives the value "10 at
    // threshold 17: LOW" with its own colon intact.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

std::map<std::string, std::string> status() {
    const RunResult result = orvexa({"status"});
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. After a failed run the caller still gets a map, of whatever was printed.
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.err;
    EXPECT_EQ("", result.err);
    return statusFields(result.out);
}

// Gives each test its own folders and a session on them. mEnv must stay declared before mSession:
// the session is built from it, and members are destroyed in reverse order, so the folders outlast
// the session. The host is not started here; each test does that when it needs one.
class CmdTest : public ::testing::Test {
protected:
    TestEnv mEnv;
    HostSession mSession{mEnv};
};

// A forced game after a session: the dump's "mode" line cannot show it, the status must, and
// the node's "oxa 1" with it.
TEST_F(CmdTest, StatusAfterASessionShowsEveryField) {
    // The 10 is the GPU sample that the status must show later; it lies under the threshold of 17,
    // hence "LOW".
    ASSERT_TRUE(mSession.startWith(kGame, 10));
    ASSERT_TRUE(mSession.report("AUDIOTRACK", "CONSTRUCT"));
    const RunResult forced = orvexa({"force", "game"});
    EXPECT_EQ(0, forced.exitCode) << forced.err;
    EXPECT_EQ("", forced.out + forced.err) << "cmd prints nothing on success";
    // Waits for the node before the game leaves, so that the one "oxa 1" checked at the end comes
    // from the force and not from the change of foreground.
    ASSERT_TRUE(mSession.waitForDriverCommands(1));
    // The game leaves with its audio track alive: the launch memory keeps it.
    mSession.setForeground(kOther);
    // The status is asked for only after the host has noticed the change; asked earlier, it could
    // still name kGame as the foreground.
    ASSERT_TRUE(
            mSession.waitForLog(std::string("FG app changed: from ") + kGame + " to " + kOther));

    // Not const, because operator[] below adds an empty value for a missing field. A field that
    // the status lacks then fails as a mismatch with its name, and the loop goes on to the others.
    std::map<std::string, std::string> fields = status();
    const std::map<std::string, std::string> expected = {
            {"verdict", "game (forced)"},
            {"forced verdict", "game"},
            {"rule", "4"},
            {"policy version", "1.20"},
            {"threshold", "17"},
            {"interval", "20 ms"},
            {"node notifying", "on"},
            {"frame pacing notifying", "on"},
            {"frame pacing in use", "off"},
            {"enabled", "yes"},
            {"debug level", "418350 (debug mode)"},
            {"foreground", kOther},
            {"audio tracks", "0"},
            {"last GPU sample", "10 at threshold 17: LOW"},
            {"launch memory", "1 package"},
    };
    for (const auto& field : expected) {
        EXPECT_EQ(field.second, fields[field.first]) << field.first;
    }
    // The time differs from run to run, so only its shape is matched.
    EXPECT_TRUE(std::regex_match(fields["last node command"],
                                 std::regex(R"(oxa 1 at \d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d)")))
            << fields["last node command"];
    // Compares the whole list: with the verdict still forced to game, the move to kOther must not
    // send the node a second command.
    EXPECT_EQ(std::vector<std::string>{"oxa 1"}, mSession.driverCommands());
}

// Each named setter goes through the operation of its numbered code: the same line, logged
// once by the code, once by the name (with the setting put back in between).
TEST_F(CmdTest, NamedSettersLogTheLinesOfTheirCodes) {
    // One setting reached in two ways: `named` holds the words given to cmd, `code` and `codeArgs`
    // the direct call, whose arguments are a type word followed by a value. Both must log exactly
    // `line`.
    struct Row {
        std::vector<std::string> named;
        uint32_t code;
        std::vector<std::string> codeArgs;
        uint32_t undoCode;  // 0: nothing to put back
        std::vector<std::string> undoArgs;
        const char* line;
    };
    // The rows run in this order on one host. Lines that tell the old value need the undo: without
    // going back to 17, the second "set-threshold 30" could not log "from 17 to 30" again. Rows
    // without an undo have lines that tell only the new state, which read the same when repeated.
    const Row rows[] = {
            {{"set-rule", "5"},
             IOrvexaService::CHANGE_CLASSIFIER,
             {"i32", "5"},
             IOrvexaService::CHANGE_CLASSIFIER,
             {"i32", "4"},
             "classifier changed, from 4 to 5"},
            {{"set-threshold", "30"},
             IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD,
             {"i32", "30"},
             IOrvexaService::SET_GPU_UTILIZATION_THRESHOLD,
             {"i32", "17"},
             "GPU utilization threshold changed from 17 to 30"},
            {{"set-interval", "200"},
             IOrvexaService::SET_SAMPLING_INTERVAL,
             {"i32", "200"},
             IOrvexaService::SET_SAMPLING_INTERVAL,
             {"i32", "20"},
             "sampling interval changed from 20 to 200"},
            {{"force", "game"},
             IOrvexaService::FAKE_CLASSIFICATION_RESULT,
             {"i32", "1"},
             0,
             {},
             "Set fake result = GAME"},
            {{"force", "non-game"},
             IOrvexaService::FAKE_CLASSIFICATION_RESULT,
             {"i32", "0"},
             0,
             {},
             "Set fake result = NON-GAME"},
            {{"force", "off"},
             IOrvexaService::FAKE_CLASSIFICATION_RESULT,
             {"i32", "-1"},
             0,
             {},
             "Cancel fake result"},
            {{"disable"},
             IOrvexaService::ENABLE_SERVICE,
             {"i32", "0"},
             IOrvexaService::ENABLE_SERVICE,
             {"i32", "1"},
             "Service disabled"},
            {{"enable"}, IOrvexaService::ENABLE_SERVICE, {"i32", "1"}, 0, {}, "Service enabled"},
    };
    ASSERT_TRUE(mSession.startWith(kGame, 10));
    for (const Row& row : rows) {
        // Counts from what is already logged, since a line may have been there before its row: the
        // undo of "disable" makes the same ENABLE_SERVICE call with 1 as the "enable" row does.
        const size_t before = mSession.countLog(row.line);
        ASSERT_TRUE(mSession.call(row.code, row.codeArgs)) << row.line;
        // The line of the numbered code has to be in the log before the named command runs;
        // otherwise a count of before + 2 would not show that the name logged its own.
        ASSERT_TRUE(mSession.waitForLog(row.line, before + 1)) << row.line;
        if (row.undoCode != 0) {
            ASSERT_TRUE(mSession.call(row.undoCode, row.undoArgs)) << row.line;
        }
        const RunResult named = orvexa(row.named);
        EXPECT_EQ(0, named.exitCode) << row.line << ": " << named.err;
        EXPECT_EQ("", named.out + named.err) << row.line;
        EXPECT_TRUE(mSession.waitForLog(row.line, before + 2)) << row.line;
    }

    // The debug level and the policy log nothing; the status shows what they set.
    struct Effect {
        std::vector<std::string> named;
        const char* field;
        const char* value;
    };
    // The order matters here too, as each row starts from the state the last one left. One policy
    // sets several fields, so "2.0" is repeated to check version, rule and frame pacing in turn;
    // "1.2" then has to bring the rule back from 5 to 4, and "debug on" follows "debug off" so
    // that it has something to change.
    const Effect effects[] = {
            {{"policy", "2.0"}, "policy version", "2.00"},
            {{"policy", "2.0"}, "rule", "5"},
            {{"policy", "2.0"}, "frame pacing in use", "on"},
            {{"policy", "1.0"}, "policy version", "1.00"},
            {{"policy", "1.2"}, "rule", "4"},
            {{"debug", "off"}, "debug level", "0 (normal)"},
            {{"debug", "on"}, "debug level", "418350 (debug mode)"},
    };
    for (const Effect& effect : effects) {
        const RunResult named = orvexa(effect.named);
        EXPECT_EQ(0, named.exitCode) << effect.named[0] << " " << effect.named[1] << named.err;
        // The status comes from a new run of cmd, so the value seen is the one the host kept after
        // the setter had ended.
        EXPECT_EQ(effect.value, status()[effect.field])
                << effect.named[0] << " " << effect.named[1];
    }
}

// cmd is where a person gets checked input: every wrong command or value is told on stderr,
// gives a non-zero status and changes nothing. Limits come in pairs with the good rows.
TEST_F(CmdTest, WrongCommandsAndValuesAreToldAndChangeNothing) {
    // Among these, 4294967296 is 2^32: cut to 32 bits it would become 0, a valid threshold, so it
    // has to be refused before any narrowing. The empty interval and "3 0" check that the whole
    // argument must be one number.
    const struct {
        std::vector<std::string> args;
        const char* said;  // a part of the message on stderr
    } bad[] = {
            {{"bogus"}, "Unknown command: bogus"},
            {{"Status"}, "Unknown command: Status"},
            {{"status", "now"}, "status takes no value"},
            {{"set-rule"}, "set-rule takes one value: set-rule N"},
            {{"set-rule", "5", "6"}, "set-rule takes one value"},
            {{"set-rule", "0"}, "set-rule: '0' is not a rule; give 1 to 7"},
            {{"set-rule", "8"}, "'8' is not a rule"},
            {{"set-rule", "x"}, "'x' is not a rule"},
            {{"set-rule", "-4"}, "'-4' is not a rule"},
            {{"set-threshold", "-1"}, "'-1' is not a threshold"},
            // A utilization never exceeds 100, so a larger threshold never lets the GPU be high.
            {{"set-threshold", "101"}, "set-threshold: '101' is not a threshold; give 0 to 100"},
            {{"set-threshold", "4294967296"}, "'4294967296' is not a threshold"},
            {{"set-threshold", "3 0"}, "'3 0' is not a threshold"},
            {{"set-interval", "-1"}, "'-1' is not an interval in ms; give 0 to 4294967"},
            {{"set-interval", "4294968"}, "'4294968' is not an interval"},
            {{"set-interval", ""}, "'' is not an interval"},
            {{"force", "maybe"}, "'maybe' is not a verdict"},
            {{"force", "1"}, "'1' is not a verdict"},
            {{"debug", "yes"}, "'yes' is neither on nor off"},
            {{"policy", "1.5"}, "'1.5' is not a policy version"},
            {{"policy", "2.0x"}, "'2.0x' is not a policy version"},
            {{"enable", "now"}, "enable takes no value"},
    };
    ASSERT_TRUE(mSession.startWith(kGame, 10));
    // The whole status text is the yardstick, so nothing else may change the host's state while
    // the loop runs.
    const std::string before = orvexa({"status"}).out;
    for (const auto& row : bad) {
        const std::string name = row.args.empty() ? "(none)" : row.args[0];
        const RunResult result = orvexa(row.args);
        // cmd passes the service's result on as its own exit status and adds no message for
        // BAD_VALUE, so the text on stderr is the service's.
        EXPECT_EQ(kExitBadValue, result.exitCode) << name << ": " << result.err;
        EXPECT_NE(std::string::npos, result.err.find(row.said)) << name << ": " << result.err;
        EXPECT_EQ("", result.out) << name;
    }
    EXPECT_EQ(before, orvexa({"status"}).out) << "a refused command changed the state";

    // The values at the edges are the neighbours of refused ones: 1 and 7 beside 0 and 8, 100
    // beside 101, 4294967 beside 4294968. Reading the status after each shows that the value was
    // stored, not merely accepted.
    const struct {
        std::vector<std::string> args;
        const char* field;
        const char* value;
    } good[] = {
            {{"set-rule", "6"}, "rule", "6"},
            {{"set-rule", "1"}, "rule", "1"},
            {{"set-rule", "7"}, "rule", "7"},
            {{"set-threshold", "100"}, "threshold", "100"},
            {{"set-threshold", "0"}, "threshold", "0"},
            {{"set-interval", "4294967"}, "interval", "4294967 ms"},
            {{"set-interval", "20"}, "interval", "20 ms"},
    };
    for (const auto& row : good) {
        const RunResult result = orvexa(row.args);
        EXPECT_EQ(0, result.exitCode) << row.args[0] << " " << row.args[1] << ": " << result.err;
        EXPECT_EQ(row.value, status()[row.field]) << row.args[0] << " " << row.args[1];
    }
}

// As the platform's services do, no command, -h and --help answer with the help and status 0,
// where they were refused as unknown commands.
TEST_F(CmdTest, HelpListsEveryCommandAndEveryRule) {
    ASSERT_TRUE(mSession.start());
    const RunResult help = orvexa({"help"});
    EXPECT_EQ(0, help.exitCode) << help.err;
    // The service name comes first on the command line, so cmd does not take -h and --help for
    // itself: it looks for them only in its first argument. The empty list runs `cmd
    // OrvexaService` with no command at all.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-h"}, {"--help"}}) {
        const std::string name = args.empty() ? "(none)" : args[0];
        const RunResult same = orvexa(args);
        EXPECT_EQ(0, same.exitCode) << name << ": " << same.err;
        EXPECT_EQ(help.out, same.out) << name;
        EXPECT_EQ("", same.err) << name;
    }
    // Walks the service's own rule table, so a rule added there without a line in the help fails
    // this test.
    for (size_t i = 0; i < android::kClassifierRuleCount; ++i) {
        const android::ClassifierRule& rule = android::kClassifierRules[i];
        EXPECT_NE(std::string::npos,
                  help.out.find("  " + std::to_string(rule.number) + " " + rule.name + ": "))
                << rule.name << " in:\n"
                << help.out;
    }
    EXPECT_NE(std::string::npos, help.out.find("0 to 100")) << "the threshold's range";
    for (const char* usage :
         {"status", "help", "set-rule N", "set-threshold N", "set-interval MS",
          "force game|non-game|off", "debug on|off", "enable", "disable", "policy 1.0|1.2|2.0"}) {
        // The two spaces before and the one after tie the match to a usage entry followed by its
        // description; a bare "status" or "enable" could also be found in running text.
        EXPECT_NE(std::string::npos, help.out.find(std::string("  ") + usage + " "))
                << usage << " in:\n"
                << help.out;
    }
}

TEST_F(CmdTest, ListsServicesAndNamesWhatItCannotFind) {
    // Runs before any host is started: with no arguments cmd answers before it looks for a
    // service.
    const RunResult none = cmd({});
    EXPECT_EQ(kExitNoService, none.exitCode);
    EXPECT_EQ("cmd: No service specified; use -l to list all services\n", none.err);

    ASSERT_TRUE(mSession.start());
    const RunResult list = cmd({"-l"});
    EXPECT_EQ(0, list.exitCode) << list.err;
    // An exact match works because the service folder belongs to this test alone and holds one
    // host's service.
    EXPECT_EQ("Currently running services:\n  OrvexaService\n", list.out);

    const RunResult missing = cmd({"NoSuchService", "status"});
    EXPECT_EQ(kExitNoService, missing.exitCode);
    // Equality also shows that no second line follows: cmd adds the folder's name only when the
    // folder is unusable, and here it is fine.
    EXPECT_EQ("cmd: Can't find service: NoSuchService\n", missing.err);
    EXPECT_EQ("", missing.out);
}

// A service folder that does not exist is named, with the reason, instead of an empty list.
TEST_F(CmdTest, NamesAMissingServiceFolder) {
    const std::string missingDir = mEnv.deviceRoot() + "/no-such-folder";
    const std::string saved = mEnv.binderDir();
    // cmd reads the folder from its environment, which it gets from this process, so the variable
    // is changed here around the two runs and put back before the results are checked.
    setenv("OXA_BINDER_DIR", missingDir.c_str(), 1);
    const RunResult list = cmd({"-l"});
    const RunResult named = cmd({"OrvexaService", "status"});
    setenv("OXA_BINDER_DIR", saved.c_str(), 1);

    // The path and the reason are joined by ", " in ServiceDirectoryState::describe; the reason is
    // the one for ENOENT, as nothing creates this folder.
    const std::string said = "cmd: no services in " + missingDir + ", which does not exist\n";
    EXPECT_EQ(kExitNoService, list.exitCode);
    EXPECT_NE(std::string::npos, list.err.find(said)) << list.err;
    EXPECT_EQ(kExitNoService, named.exitCode);
    // Both lines are searched as one string, which also fixes their order: the service that was
    // not found, then the folder that explains it.
    EXPECT_NE(std::string::npos, named.err.find("cmd: Can't find service: OrvexaService\n" + said))
            << named.err;
}

}  // namespace

// An override is the verdict of its package in the foreground at once, and survives the host:
// a host killed and started again on the same device reads it back and tells the node again.
TEST_F(CmdTest, OverridesDecideAtOnceAndSurviveARestart) {
    constexpr char kStream[] = "com.quorvel.stream";
    // No audio track is reported in this test, so the "oxa 1" awaited below has to come from the
    // override.
    ASSERT_TRUE(mSession.startWith(kStream, 50));
    EXPECT_EQ("no overrides\n", orvexa({"overrides"}).out);
    const RunResult set = orvexa({"override", kStream, "game"});
    EXPECT_EQ(0, set.exitCode) << set.err;
    ASSERT_TRUE(mSession.waitForDriverCommands(1)) << "no report is needed for the verdict";
    EXPECT_TRUE(mSession.waitForLog(std::string("override: ") + kStream + " is game"));
    // kOther is not in the foreground, so this adds a second entry but must leave the verdict to
    // kStream's override.
    EXPECT_EQ(0, orvexa({"override", kOther, "non-game"}).exitCode);
    std::map<std::string, std::string> fields = status();
    EXPECT_EQ("game (by override)", fields["verdict"]);
    EXPECT_EQ("game", fields["foreground override"]);
    EXPECT_EQ("2 packages", fields["overrides"]);

    // The name of 256 letters is one over the limit of 255. That none of these rows left an entry
    // behind is checked by the full listing after the loop.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } bad[] = {
            {{"override", kStream}, "override takes 2 values: override PKG game|non-game|clear"},
            {{"override", kStream, "maybe"}, "'maybe' is not an override"},
            {{"override", "com.a b", "game"}, "no spaces or control characters"},
            {{"override", std::string(256, 'p'), "game"}, "longer than 255"},
            {{"overrides", "all"}, "overrides takes no value"},
    };
    for (const auto& row : bad) {
        const RunResult result = orvexa(row.args);
        EXPECT_EQ(kExitBadValue, result.exitCode) << row.said << ": " << result.err;
        EXPECT_NE(std::string::npos, result.err.find(row.said)) << result.err;
    }
    // kOther is listed first although it was set second: the expected order is that of the names,
    // not of entry.
    const std::string listed = std::string(kOther) + " non-game\n" + kStream + " game\n";
    EXPECT_EQ(listed, orvexa({"overrides"}).out);

    mSession.host().kill();
    // Built on the same mEnv, so the new host finds the device root that the first one left, and
    // cmd reaches it through the same service folder. A fresh TestEnv would have no overrides to
    // read.
    HostSession again(mEnv);
    // Plain start, without naming an app: the checks below rely on kStream still being the
    // foreground app of this device.
    ASSERT_TRUE(again.start()) << again.host().err();
    EXPECT_EQ(listed, orvexa({"overrides"}).out) << "the overrides were not kept";
    // The new host's first foreground check finds the overridden package: "oxa 1" again.
    ASSERT_TRUE(again.waitForDriverCommands(2));
    // The node's record spans both hosts, which is why two commands are awaited: one from the
    // override, one from the restart. A third would mean that a host repeated itself.
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 1"}), again.driverCommands());
    EXPECT_EQ("game (by override)", status()["verdict"]);
    EXPECT_EQ(0, orvexa({"override", kStream, "clear"}).exitCode);
    // Clearing removes one package's entry and leaves the other, which was read back from before
    // the restart.
    EXPECT_EQ(std::string(kOther) + " non-game\n", orvexa({"overrides"}).out);
}
