// The service directory: names, takeover of stale sockets, live names, lookups and listing.
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <android-base/unique_fd.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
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
#include "ServiceDirectory.h"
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
                     (void)snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/echo", dir.c_str());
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

// The host takes a service directory only when nobody else can reach it, and changes none that
// it did not make: it used to chmod any directory of its uid that it found to 0700, a shared
// sticky one (run as root) and a user's own folder alike. Another user's directory is refused
// whatever its mode, and keeps its owner and its mode.
TEST(HostTrust, ServiceDirectoryIsOwnerOnlyAndNeverChanged) {
    static const auto makeDir = [](mode_t mode) {
        return [mode](const std::string& dir) { makeDirectory(dir, mode); };
    };
    static const auto makeStrangersDir = [](mode_t mode) {
        return [mode](const std::string& dir) {
            makeDirectory(dir, mode);
            if (chown(dir.c_str(), kStranger, kStranger) != 0) ADD_FAILURE() << "chown";
        };
    };
    const bool root = geteuid() == 0;
    const int uid = int(geteuid());
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& dir)> make;  // null: no directory yet
        mode_t modeAfter;
        const char* refusal;  // null: taken; else the line that refuses it (path, uid)
    } rows[] = {
            {"missing: made owner-only", false, nullptr, 0700, nullptr},
            {"an owner-only one", false, makeDir(0700), 0700, nullptr},
            {"a shared sticky one", false, makeDir(01777), 01777,
             "refusing the service directory %s (uid %d, mode 1777): it is sticky"},
            {"others may read and enter", false, makeDir(0755), 0755,
             "refusing the service directory %s (uid %d, mode 755): its group or others may "
             "reach it"},
            {"its group may enter", false, makeDir(0710), 0710,
             "refusing the service directory %s (uid %d, mode 710): its group or others may "
             "reach it"},
            {"another user's", true, makeStrangersDir(0700), 0700,
             "refusing the service directory %s (uid 12345, mode 700): it belongs to another"},
            {"another user's that others may reach", true, makeStrangersDir(0755), 0755,
             "refusing the service directory %s (uid 12345, mode 755): it belongs to another"},
    };
    for (const auto& row : rows) {
        if (row.needsRoot && !root) {
            std::cout << "skipped '" << row.what << "': only root can act as another user\n";
            continue;
        }
        TestEnv env;
        if (row.make) row.make(env.binderDir());
        struct stat before;
        const uid_t ownerBefore =
                lstat(env.binderDir().c_str(), &before) == 0 ? before.st_uid : geteuid();
        const std::string refusal =
                row.refusal != nullptr ? format(row.refusal, env.binderDir().c_str(), uid) : "";
        // In a child: a registration starts binder threads, and the tests here fork.
        Process host = Process::fork([&] {
            LogCapture log;
            sp<BBinder> object = new BBinder();
            const status_t err = defaultServiceManager()->addService(String16("echo"), object);
            for (const std::string& text : log.texts("ServiceManager")) {
                printf("%s\n", text.c_str());
                if (!refusal.empty() && text.find(refusal) != std::string::npos) return 1;
            }
            return err == NO_ERROR ? 0 : 2;
        });
        ASSERT_TRUE(host.wait()) << row.what;
        EXPECT_EQ(row.refusal != nullptr ? 1 : 0, host.exitCode())
                << row.what << ": expected " << (refusal.empty() ? "registered" : refusal)
                << "; logged:\n"
                << host.out();
        struct stat st;
        ASSERT_EQ(0, lstat(env.binderDir().c_str(), &st)) << row.what;
        EXPECT_EQ(row.modeAfter, st.st_mode & 07777) << row.what;
        EXPECT_EQ(ownerBefore, st.st_uid) << row.what;
    }
}

// A log line written onto a full pipe leaves errno at EAGAIN, so a site that logged before it
// took errno returned WOULD_BLOCK for the real error. Each failure here logs onto a full
// pipe and must still give its own error.
TEST(ServiceDirectoryErrors, TheRealErrorSurvivesALogOntoAFullPipe) {
    TestEnv env;
    ASSERT_EQ(0, mkdir(env.binderDir().c_str(), 0700));
    const std::string aFile = env.binderDir() + "/a-file";
    { std::ofstream(aFile) << "x"; }
    const struct {
        const char* what;
        std::function<int()> fail;
        int error;
    } rows[] = {
            {"making a directory whose parent is missing",
             [&] { return servicedir::ensureDirectory(env.binderDir() + "/missing/binder"); },
             -ENOENT},
            {"registering in a directory whose parent is missing",
             [&] {
                 setenv("OXA_BINDER_DIR", (env.binderDir() + "/missing/binder").c_str(), 1);
                 sp<BBinder> object = new BBinder();
                 return defaultServiceManager()->addService(String16("echo"), object);
             },
             -ENOENT},
            {"claiming a name below a file",
             [&] { return servicedir::claimPath("echo", aFile + "/echo"); }, -ENOTDIR},
            {"listening without a descriptor left",
             [&] {
                 // The lowest free descriptor becomes the limit, so socket() has none.
                 const int next = dup(0);
                 close(next);
                 struct rlimit saved;
                 getrlimit(RLIMIT_NOFILE, &saved);
                 struct rlimit tight = saved;
                 tight.rlim_cur = rlim_t(next);
                 setrlimit(RLIMIT_NOFILE, &tight);
                 base::unique_fd fd;
                 const status_t result = servicedir::listenOn(env.binderDir() + "/echo", &fd);
                 setrlimit(RLIMIT_NOFILE, &saved);
                 return result;
             },
             -EMFILE},
    };
    for (const auto& row : rows) {
        Process child = Process::fork([&] {
            int fds[2];
            if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return 100;
            const std::vector<char> chunk(4096, 'x');
            while (write(fds[1], chunk.data(), chunk.size()) > 0) {
            }
            dup2(fds[1], STDERR_FILENO);
            const int result = row.fail();
            printf("%d\n", result);
            return result == row.error ? 0 : 1;
        });
        ASSERT_TRUE(child.wait()) << row.what;
        EXPECT_EQ(0, child.exitCode()) << row.what << ": expected " << row.error << " ("
                                       << strerror(-row.error) << "), got " << child.out();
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
