// The service in a process of its own, reached through real transactions: what the wire
// carries must arrive unchanged, and a wrong token must change nothing.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include "OrvexaService.h"
#include "Process.h"
#include "TestEnv.h"

using namespace android;

namespace {

// Body of the forked server process. joinThreadPool keeps the main thread serving transactions, so
// the process normally lives until the fixture ends it; a failed registration returns 3 at once
// instead.
int hostService() {
    sp<OrvexaService> service = new OrvexaService();
    if (defaultServiceManager()->addService(String16(kOrvexaServiceName), service) != NO_ERROR) {
        return 3;
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

class ServiceWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Forked before this process starts any thread of its own.
        mServer = oxa_test::Process::fork(hostService);
        // getService, unlike checkService, retries for a while when the name is not registered
        // yet, which gives the child time to reach addService.
        mService = defaultServiceManager()->getService(String16(kOrvexaServiceName));
        ASSERT_NE(nullptr, mService);
        // The first cycle's lines are out of the way before a test looks for its own.
        ASSERT_TRUE(serverLogged("OXA thread starting..."));
    }

    bool serverLogged(const std::string& text) {
        return oxa_test::waitFor([&] { return mServer.err().find(text) != std::string::npos; });
    }
    // Looks once without waiting, for lines that must be absent: serverLogged would spend its
    // whole wait on each of them.
    bool serverLoggedSoFar(const std::string& text) {
        return mServer.err().find(text) != std::string::npos;
    }

    // A null descriptor writes nothing, so the arguments then stand where the service looks for
    // its token. The default is spelled out here instead of taken from the interface, so a changed
    // descriptor makes these tests fail.
    static void token(Parcel* data, const char* descriptor = "com.quorvel.OrvexaService") {
        if (descriptor) data->writeInterfaceToken(String16(descriptor));
    }

    // A two-way call, so the status comes back.
    status_t call(uint32_t code, const Parcel& data, Parcel* reply = nullptr) {
        Parcel ignored;
        return mService->transact(code, data, reply ? reply : &ignored, 0);
    }

    void setDebugLevel(int32_t level) {
        Parcel data;
        token(&data);
        data.writeInt32(level);
        ASSERT_EQ(NO_ERROR, call(OrvexaService::kSetDebugLevelTransaction, data));
    }

    // The dump request with a pipe as the descriptor, as dumpsys sends it.
    std::string dump(const std::vector<const char*>& args) {
        int fds[2];
        EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
        Parcel data;
        // The order is the one BBinder reads: descriptor, argument count, arguments. Ownership of
        // fds[1] is not handed to the parcel, so it is closed below.
        data.writeFileDescriptor(fds[1]);
        data.writeInt32(int32_t(args.size()));
        for (const char* a : args) data.writeString16(String16(a));
        EXPECT_EQ(NO_ERROR, call(IBinder::DUMP_TRANSACTION, data));
        // read() reports end of file only when no write end is left open, so this copy has to go
        // before the loop or the loop would never end.
        close(fds[1]);
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, size_t(n));
        close(fds[0]);
        return text;
    }

    // Members are destroyed in reverse order: the binder reference goes first, then the server
    // process, and mEnv outlives both.
    oxa_test::TestEnv mEnv;
    oxa_test::Process mServer;
    sp<IBinder> mService;
};

}  // namespace

TEST_F(ServiceWireTest, WrongOrMissingTokenIsRefusedForEveryCode) {
    std::vector<uint32_t> codes;
    for (const auto& call : IOrvexaService::kCallCodes) codes.push_back(call.code);
    codes.push_back(OrvexaService::kSetDebugLevelTransaction);
    // Another name, the right name short of its last letter, which a prefix comparison would
    // accept, and no token at all.
    const char* const descriptors[] = {"com.quorvel.Other", "com.quorvel.OrvexaServic", nullptr};
    for (const char* descriptor : descriptors) {
        for (uint32_t code : codes) {
            Parcel data;
            token(&data, descriptor);
            // Arguments that would show up if a call got through: a 0 passed to enableService, for
            // one, logs "Service disabled".
            data.writeInt32(0);
            data.writeInt32(0);
            EXPECT_EQ(PERMISSION_DENIED, call(code, data))
                    << code << " " << (descriptor ? descriptor : "(none)");
        }
    }
    // Nothing was disabled, changed or switched into debug mode.
    EXPECT_EQ("", dump({}));
    const char* const untouched[] = {"Service disabled", "classifier changed", "threshold changed",
                                     "interval changed", "notifying",          "fake result",
                                     "app_name="};
    for (const char* line : untouched) {
        EXPECT_FALSE(serverLoggedSoFar(line)) << line;
    }
}

TEST_F(ServiceWireTest, OtherCodesGetTheDefaultHandler) {
    for (uint32_t code : {0u, 11u, 12u, 271827u, 271829u, 0x00FFFFFFu}) {
        Parcel data;
        // With the right token the refusal comes from the lack of an operation, hence
        // UNKNOWN_TRANSACTION and not PERMISSION_DENIED.
        token(&data);
        EXPECT_EQ(UNKNOWN_TRANSACTION, call(code, data)) << code;
    }
    Parcel reply;
    ASSERT_EQ(NO_ERROR, call(IBinder::INTERFACE_TRANSACTION, Parcel{}, &reply));
    EXPECT_EQ(String16("com.quorvel.OrvexaService"), reply.readString16());
}

TEST_F(ServiceWireTest, PolicyVersionFloatsArriveUnchanged) {
    // At the default level the dump is empty, as the token test expects, so the level is raised
    // before anything is read from it.
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    const struct {
        float sent;
        const char* version;
        const char* classifier;
    } rows[] = {{2.0f, "WEXL version: 2.00\n", "classifier=5\n"},
                {1.2f, "WEXL version: 1.20\n", "classifier=4\n"},
                {2.0f, "WEXL version: 2.00\n", "classifier=5\n"}};
    // The version goes 2.0, 1.2, 2.0, so the last row can pass only if the switch back took
    // effect; 1.2 has no exact float form, and the dump rounds it to 1.20.
    for (const auto& row : rows) {
        Parcel data;
        token(&data);
        data.writeFloat(row.sent);
        ASSERT_EQ(NO_ERROR, call(IOrvexaService::CHOOSE_WEXL_VERSION, data)) << row.sent;
        const std::string text = dump({"--version"});
        EXPECT_NE(std::string::npos, text.find(row.version)) << row.sent << "\n" << text;
        EXPECT_NE(std::string::npos, text.find(row.classifier)) << row.sent << "\n" << text;
    }
}

TEST_F(ServiceWireTest, PackageNamesAndPidsArriveAsSent) {
    // One-way, as the proxy and the reporters send them.
    Parcel named;
    token(&named);
    named.writeString16(String16("com.game"));
    ASSERT_EQ(NO_ERROR, mService->transact(IOrvexaService::NOTIFY_FOREGROUND_CHANGED, named,
                                           nullptr, IBinder::FLAG_ONEWAY));
    EXPECT_TRUE(serverLogged("OxaServ: app_name=com.game, len=8"));
    Parcel empty;
    token(&empty);
    empty.writeString16(String16(""));
    mService->transact(IOrvexaService::NOTIFY_FOREGROUND_CHANGED, empty, nullptr,
                       IBinder::FLAG_ONEWAY);
    EXPECT_TRUE(serverLogged("OxaServ: app_name=, len=0"));
    // The old name in this line comes from the first call. One-way calls to one binder object are
    // run in the order sent, so com.game is in place before the empty name arrives.
    EXPECT_TRUE(serverLogged("FG app changed: from com.game to \n"));

    Parcel event;
    token(&event);
    event.writeInt32(AUDIOTRACK);
    event.writeInt32(CONSTRUCT);
    // A negative pid shows that the sign survives the trip; the enum values before it appear in
    // the log as 1 and 3.
    event.writeInt32(-5);
    mService->transact(IOrvexaService::SEND_APP_INFO, event, nullptr, IBinder::FLAG_ONEWAY);
    EXPECT_TRUE(serverLogged("Bn: sendAppInfo(1, 3, -5)"));
    EXPECT_TRUE(serverLogged("caller: (-5)"));
}

TEST_F(ServiceWireTest, ProxySendsEveryCallOneWay) {
    oxa_test::LogCapture log;
    sp<IOrvexaService> proxy = IOrvexaService::asInterface(mService);
    ASSERT_NE(nullptr, proxy);
    EXPECT_NE(static_cast<IBinder*>(nullptr), IInterface::asBinder(proxy).get());
    proxy->sendAppInfo(HWC, GAME_SCENE, 77);
    proxy->changeClassifier(1);
    proxy->setGpuUtilizationThreshold(30);
    proxy->setSamplingInterval(400);
    proxy->enableNotifying(1, 0);
    proxy->notifyForegroundChanged(String16("com.game"));
    proxy->fakeClassificationResult(1);
    proxy->useQmo(1);
    proxy->chooseWexlVersion(2.0f);
    proxy->enableService(0);
    // One-way calls report no result, so the server's log is the evidence. The old values 4, 17
    // and 1000 also pin the defaults of a fresh service. useQmo and chooseWexlVersion have no line
    // here.
    const char* const lines[] = {"Bn: sendAppInfo(0, 1, 77)",
                                 "classifier changed, from 4 to 1",
                                 "GPU utilization threshold changed from 17 to 30",
                                 "sampling interval changed from 1000 to 400",
                                 "KEL notifying disabled, val=0",
                                 "OxaServ: app_name=com.game, len=8",
                                 "Set fake result = GAME",
                                 "Service disabled"};
    for (const char* line : lines) {
        EXPECT_TRUE(serverLogged(line)) << line;
    }
    EXPECT_EQ((std::vector<std::string>{"OXA Bp: sendAppInfo(0, 1, 77)"}), log.texts(""))
            << "the proxy's only trace, with no tag";

    // A proxy call to a dead service returns normally and says nothing more.
    mServer.kill();
    log.clear();
    proxy->sendAppInfo(HWC, OTHER_SCENE, 78);
    proxy->enableService(1);
    EXPECT_EQ((std::vector<std::string>{"OXA Bp: sendAppInfo(0, 0, 78)"}), log.texts(""));
}

namespace {

// What is in the pipe now, without waiting.
std::string readNow(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) text.append(buf, size_t(n));
    return text;
}

Vector<String16> words(std::initializer_list<String16> list) {
    Vector<String16> args;
    for (const String16& word : list) args.add(word);
    return args;
}

}  // namespace

// A shell command's argument crosses the wire whole, NUL and all, and is checked whole: "5\0x"
// had set rule 5. And a command whose output never reached its caller had answered 0.
TEST_F(ServiceWireTest, ShellCommandChecksWholeArgumentsAndFailsWhenItsOutputIsLost) {
    int out[2], err[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    EXPECT_EQ(BAD_VALUE,
              IBinder::shellCommand(mService, in, out[1], err[1],
                                    words({String16("set-rule"), String16(u"5\0x", 3)})));
    EXPECT_EQ("set-rule: '5\\x00x' is not a rule; give 1 to 7\n", readNow(err[0]));
    EXPECT_EQ(NO_ERROR,
              IBinder::shellCommand(mService, in, out[1], err[1], words({String16("status")})));
    EXPECT_NE(std::string::npos, readNow(out[0]).find("\nrule: 4\n")) << "the rule did not change";

    close(out[0]);  // the caller's reader has gone
    EXPECT_EQ(-EPIPE,
              IBinder::shellCommand(mService, in, out[1], err[1], words({String16("status")})));
    EXPECT_EQ(-EPIPE,
              IBinder::shellCommand(mService, in, out[1], err[1], words({String16("help")})));
    for (int fd : {out[1], err[0], err[1], in}) close(fd);
}
