// The service directory: names, takeover of stale sockets, live names, lookups and listing.
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <android-base/unique_fd.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "EchoService.h"
#include "Process.h"
#include "RawPeer.h"
#include "TestEnv.h"

using namespace android;
using namespace oxa_test;

namespace {

constexpr uid_t kStranger = 12345;

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

bool isSocket(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

pid_t servedBy(const sp<IBinder>& binder) {
    BpBinder* proxy = binder != nullptr ? binder->remoteBinder() : nullptr;
    return proxy != nullptr ? proxy->serverPid() : -1;
}

}  // namespace

TEST(ServiceDirectory, IsMadeOwnerOnly) {
    for (bool preexisting : {false, true}) {
        TestEnv env;
        Process server;
        if (preexisting) {
            ASSERT_EQ(0, mkdir(env.binderDir().c_str(), 0755));
        }
        server = Process::fork([] { return serveEcho("echo"); });
        ASSERT_NE(nullptr, waitForService("echo", [&] { return server.running(); }))
                << server.err();
        struct stat st;
        ASSERT_EQ(0, stat(env.binderDir().c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777) << "preexisting " << preexisting;
        EXPECT_TRUE(isSocket(env.binderDir() + "/echo"));
    }
}

TEST(AddService, BadNamesAreRefused) {
    TestEnv env;
    const std::string base = env.binderDir().substr(0, env.binderDir().rfind('/'));
    const std::set<std::string> before = entriesOf(base);
    const struct {
        const char* what;
        String16 name;
    } rows[] = {
            {"empty", String16("")},
            {"dot", String16(".")},
            {"dot dot", String16("..")},
            {"hidden", String16(".lock")},
            {"a slash", String16("a/b")},
            {"climbing out", String16("../escaped")},
            {"absolute", String16("/tmp/escaped")},
            {"a NUL", String16(u"a\0b", 3)},
    };
    sp<BBinder> object = new BBinder();
    for (const auto& row : rows) {
        EXPECT_EQ(BAD_VALUE, defaultServiceManager()->addService(row.name, object)) << row.what;
        EXPECT_EQ(nullptr, defaultServiceManager()->checkService(row.name)) << row.what;
    }
    EXPECT_EQ(before, entriesOf(base)) << "nothing was made beside the service directory";
    EXPECT_EQ(0u, defaultServiceManager()->listServices().size());
    EXPECT_EQ(BAD_VALUE, defaultServiceManager()->addService(String16("fine"), nullptr))
            << "no object";
}

TEST(AddService, StaleSocketOfADeadProcessIsTakenOver) {
    TestEnv env;
    Process first = Process::fork([] { return serveEcho("echo"); });
    ASSERT_NE(nullptr, waitForService("echo", [&] { return first.running(); })) << first.err();
    first.kill();
    ASSERT_TRUE(isSocket(env.binderDir() + "/echo")) << "a killed server leaves its socket";
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("echo")))
            << "nothing answers on a stale socket";

    Process second = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return second.running(); });
    ASSERT_NE(nullptr, echo) << second.err();
    EXPECT_EQ(second.pid(), servedBy(echo));
    EXPECT_NE(std::string::npos, second.err().find("taking over the socket")) << second.err();
    EXPECT_EQ(NO_ERROR, echo->pingBinder());
}

TEST(AddService, SomethingElseInTheWayIsLeftAlone) {
    TestEnv env;
    ASSERT_EQ(0, mkdir(env.binderDir().c_str(), 0700));
    const std::string path = env.binderDir() + "/echo";
    { std::ofstream(path) << "not a socket"; }
    sp<BBinder> object = new BBinder();
    EXPECT_EQ(ALREADY_EXISTS, defaultServiceManager()->addService(String16("echo"), object));
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ("not a socket", content);
}

TEST(ListServices, NamesThatAnswerInOrder) {
    TestEnv env;
    Process b = Process::fork([] { return serveEcho("b.svc"); });
    Process a = Process::fork([] { return serveEcho("a.svc"); });
    Process gone = Process::fork([] { return serveEcho("gone"); });
    ASSERT_NE(nullptr, waitForService("b.svc", [&] { return b.running(); }));
    ASSERT_NE(nullptr, waitForService("a.svc", [&] { return a.running(); }));
    ASSERT_NE(nullptr, waitForService("gone", [&] { return gone.running(); }));
    gone.kill();
    { std::ofstream(env.binderDir() + "/file") << "x"; }

    const Vector<String16> names = defaultServiceManager()->listServices();
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(String16("a.svc"), names[0]);
    EXPECT_EQ(String16("b.svc"), names[1]);
}

TEST(CheckService, NothingThereIsNullAtOnce) {
    TestEnv env;
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("echo"))) << "no directory";
    ASSERT_EQ(0, mkdir(env.binderDir().c_str(), 0700));
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("echo"))) << "no socket";
}

TEST(GetService, WaitsForALateRegistration) {
    TestEnv env;
    // The server registers only once let through, so the first lookup finds nothing however
    // the processes are scheduled; it is let through a while after getService began to wait.
    Gate registration;
    Process late = Process::fork([&] {
        registration.pass();
        return serveEcho("late");
    });
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("late")));
    std::thread letThrough([&] {
        usleep(300 * 1000);
        registration.open();
    });
    sp<IBinder> echo = defaultServiceManager()->getService(String16("late"));
    letThrough.join();
    ASSERT_NE(nullptr, echo) << late.err();
    EXPECT_EQ(late.pid(), servedBy(echo));
}

// A client talks only to services that nobody else could have placed: anyone can make the
// fallback directory under /tmp in advance, and a fake service there got every event and
// call, and wrote into the file that dumpsys passed it.
TEST(ClientTrust, ForeignDirectoryOrServerIsRefused) {
    // An echo server of ours, then `change` to its directory.
    static const auto servedThen = [](const std::function<void()>& change) {
        Process server = Process::fork([] { return serveEcho("echo"); });
        waitForService("echo", [&] { return server.running(); });
        change();
        return server;
    };
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        bool needsRoot;
        // Makes the directory untrustworthy, or serves "echo" there as someone else.
        std::function<Process(const std::string& dir)> spoil;
        const char* refusal;
    } rows[] = {
            {"others may write to the directory", false,
             [](const std::string& dir) { return servedThen([&] { chmod(dir.c_str(), 0707); }); },
             "Refusing the service directory %s"},
            {"its group may write to the directory", false,
             [](const std::string& dir) { return servedThen([&] { chmod(dir.c_str(), 0770); }); },
             "Refusing the service directory %s"},
            {"the directory belongs to another user", true,
             [](const std::string& dir) {
                 return servedThen([&] {
                     if (chown(dir.c_str(), kStranger, kStranger) != 0) ADD_FAILURE() << "chown";
                 });
             },
             "Refusing the service directory %s"},
            {"another user serves the name", true,
             [](const std::string& dir) {
                 mkdir(dir.c_str(), 0700);
                 return Process::fork([dir] {
                     // Bound by root in root's directory, listening as the stranger: the
                     // peer credentials a client sees are the listener's.
                     base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
                     struct sockaddr_un addr = {};
                     addr.sun_family = AF_UNIX;
                     snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/echo", dir.c_str());
                     if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                         setresgid(kStranger, kStranger, kStranger) != 0 ||
                         setresuid(kStranger, kStranger, kStranger) != 0 ||
                         listen(fd.get(), 8) != 0) {
                         return 3;
                     }
                     for (;;) pause();
                 });
             },
             "Refusing service echo in %s: it is served by uid 12345"},
    };
    for (const auto& row : rows) {
        if (row.needsRoot && !root) {
            std::cout << "skipped '" << row.what << "': only root can act as another user\n";
            continue;
        }
        TestEnv env;
        Process server = row.spoil(env.binderDir());
        ASSERT_TRUE(waitFor([&] {
            // Listening, not only bound: the name must answer before it can be refused.
            return !server.running() || rawConnect(env.binderDir() + "/echo").ok();
        })) << row.what;
        ASSERT_TRUE(server.running()) << row.what << ": " << server.err();
        LogCapture log;
        EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("echo"))) << row.what;
        EXPECT_EQ(0u, defaultServiceManager()->listServices().size()) << row.what;
        const std::string refusal = format(row.refusal, env.binderDir().c_str());
        const std::vector<std::string> texts = log.texts("ServiceManager");
        EXPECT_TRUE(std::any_of(
                texts.begin(), texts.end(),
                [&](const std::string& t) { return t.find(refusal) != std::string::npos; }))
                << row.what << ": no line '" << refusal << "'";
    }
}

// These register in this process, which starts its binder threads: gtest runs them last (their
// suite comes last), so the tests above fork their servers from a process without threads.
TEST(AddServiceInThisProcess, NameHeldByALiveProcessIsRefused) {
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();

    sp<BBinder> object = new BBinder();
    EXPECT_EQ(ALREADY_EXISTS, defaultServiceManager()->addService(String16("echo"), object));
    Process second = Process::fork([] { return serveEcho("echo"); });
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(3, second.exitCode()) << "another process cannot take a live name either";

    Parcel data, reply;
    writeEchoToken(&data);
    EXPECT_EQ(NO_ERROR, echo->transact(WHO, data, &reply)) << "the holder is untouched";
    EXPECT_EQ(server.pid(), servedBy(defaultServiceManager()->checkService(String16("echo"))));

    EXPECT_EQ(NO_ERROR, defaultServiceManager()->addService(String16("mine"), object));
    EXPECT_EQ(ALREADY_EXISTS, defaultServiceManager()->addService(String16("mine"), object))
            << "nor can this process register a name twice";
}

// The name is part of a socket path, whose room is limited: the limit, and one past it.
TEST(AddServiceInThisProcess, LongestNameThatFitsAndOneMore) {
    TestEnv env;
    const size_t room = 107 - env.binderDir().size() - 1;
    sp<BBinder> object = new BBinder();
    const String16 tooLong(std::string(room + 1, 'n').c_str());
    EXPECT_EQ(BAD_VALUE, defaultServiceManager()->addService(tooLong, object));
    const String16 longest(std::string(room, 'n').c_str());
    EXPECT_EQ(NO_ERROR, defaultServiceManager()->addService(longest, object));
    EXPECT_EQ(object.get(), defaultServiceManager()->checkService(longest).get());
}
