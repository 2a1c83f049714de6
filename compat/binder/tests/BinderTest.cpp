// Local binder objects: the default transaction handler, the interface templates and the
// calling identity of a direct call, all without a socket.
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace android;

namespace android {

class ITally : public IInterface {
public:
    DECLARE_META_INTERFACE(Tally)
    virtual int32_t add(int32_t n) = 0;
    enum { ADD = IBinder::FIRST_CALL_TRANSACTION };
};

class BpTally : public BpInterface<ITally> {
public:
    explicit BpTally(const sp<IBinder>& impl) : BpInterface<ITally>(impl) {}
    int32_t add(int32_t n) override {
        Parcel data, reply;
        data.writeInterfaceToken(ITally::getInterfaceDescriptor());
        data.writeInt32(n);
        if (remote()->transact(ADD, data, &reply) != NO_ERROR) return -1;
        return reply.readInt32();
    }
};

IMPLEMENT_META_INTERFACE(Tally, "oxa.test.ITally")

}  // namespace android

namespace {

class Tally : public BnInterface<ITally> {
public:
    int32_t add(int32_t n) override { return mTotal += n; }

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != ADD) return BBinder::onTransact(code, data, reply, flags);
        CHECK_INTERFACE(ITally, data, reply);
        mLastCallingPid = IPCThreadState::self()->getCallingPid();
        reply->writeInt32(add(data.readInt32()));
        return NO_ERROR;
    }

    status_t dump(int fd, const Vector<String16>& args) override {
        mDumpFd = fd;
        std::string text = "args=" + std::to_string(args.size());
        for (const String16& a : args) text += " [" + std::string(String8(a).string()) + "]";
        mDumped = text;
        return NO_ERROR;
    }

    int32_t mTotal = 0;
    pid_t mLastCallingPid = -1;
    int mDumpFd = -1;
    std::string mDumped;
};

}  // namespace

TEST(BBinder, PingAndInterfaceQueryAreAnsweredByDefault) {
    sp<Tally> tally = new Tally();
    Parcel data, reply;
    EXPECT_EQ(NO_ERROR, tally->transact(IBinder::PING_TRANSACTION, data, &reply));
    EXPECT_EQ(NO_ERROR, reply.readInt32());
    reply.freeData();
    EXPECT_EQ(NO_ERROR, tally->transact(IBinder::INTERFACE_TRANSACTION, data, &reply));
    EXPECT_EQ(String16("oxa.test.ITally"), reply.readString16());
    EXPECT_EQ(NO_ERROR,
              tally->transact(IBinder::INTERFACE_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY))
            << "a one-way query has no reply to write";
}

TEST(BBinder, UnknownCodesAreRefused) {
    sp<Tally> tally = new Tally();
    for (uint32_t code : {0u, 2u, 0x00ffffffu, 0xffffffffu}) {
        Parcel data, reply;
        EXPECT_EQ(UNKNOWN_TRANSACTION, tally->transact(code, data, &reply)) << code;
        EXPECT_EQ(0u, reply.dataSize()) << code;
    }
}

TEST(BBinder, DumpReadsAnFdACountAndThatManyStringsWhileDataRemains) {
    const struct {
        const char* name;
        int32_t count;
        std::vector<const char*> strings;
        std::string dumped;
    } cases[] = {
            {"no arguments", 0, {}, "args=0"},
            {"two", 2, {"--version", "x"}, "args=2 [--version] [x]"},
            {"count larger than the strings", 5, {"a", "b"}, "args=2 [a] [b]"},
            {"count smaller than the strings", 1, {"a", "b"}, "args=1 [a]"},
            {"negative count", -3, {"a"}, "args=0"},
    };
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (const auto& c : cases) {
        sp<Tally> tally = new Tally();
        Parcel data, reply;
        data.writeFileDescriptor(fd);
        data.writeInt32(c.count);
        for (const char* s : c.strings) data.writeString16(String16(s));
        EXPECT_EQ(NO_ERROR, tally->transact(IBinder::DUMP_TRANSACTION, data, &reply)) << c.name;
        EXPECT_EQ(fd, tally->mDumpFd) << c.name;
        EXPECT_EQ(c.dumped, tally->mDumped) << c.name;
    }
    EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "a local call does not close the caller's descriptor";
    close(fd);
}

namespace {

// A shell command that notes what reached it.
class Shell : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != SHELL_COMMAND_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        for (int& fd : mFds) fd = data.readFileDescriptor();
        const int32_t argc = data.readInt32();
        for (int32_t i = 0; i < argc; ++i) mArgs.push_back(String8(data.readString16()).string());
        return 42;  // the command's result
    }

    int mFds[3] = {-1, -1, -1};
    std::vector<std::string> mArgs;
};

}  // namespace

// An object without a shell command says so, as the platform's does through the result
// receiver; here the result is the status. One with a command gets the caller's three
// descriptors and the arguments, and its result comes back as the status.
TEST(BBinder, ShellCommandCarriesDescriptorsAndArgumentsAndAnswersWithItsResult) {
    sp<Tally> tally = new Tally();
    const Vector<String16> args = [] {
        Vector<String16> v;
        v.add(String16("status"));
        v.add(String16(""));
        v.add(String16("x y"));
        return v;
    }();
    EXPECT_EQ(INVALID_OPERATION, IBinder::shellCommand(tally, 0, 1, 2, args));

    sp<Shell> shell = new Shell();
    EXPECT_EQ(42, IBinder::shellCommand(shell, 0, 1, 2, args));
    EXPECT_EQ(0, shell->mFds[0]);
    EXPECT_EQ(1, shell->mFds[1]);
    EXPECT_EQ(2, shell->mFds[2]);
    EXPECT_EQ((std::vector<std::string>{"status", "", "x y"}), shell->mArgs);
    EXPECT_EQ(BAD_VALUE, IBinder::shellCommand(shell, -1, 1, 2, args))
            << "a descriptor that is none is refused before anything is sent";
}

// Regression: a failed string read does not move, so a sender's count of two billion over a
// few bad bytes made the handler add two billion empty arguments, stalling the pool thread
// and eating the memory of the process. The arguments end at the first that cannot be read.
TEST(BBinder, DumpArgumentsEndAtOneThatCannotBeRead) {
    const struct {
        const char* name;
        std::vector<int32_t> tail;  // words after the one good argument
        size_t cut;                 // bytes cut off the end
    } cases[] = {
            {"negative length", {-5}, 0},
            {"length past the end", {1000, 0x410041}, 0},
            {"a partial word", {7}, 2},
            {"no NUL unit", {1, 0x410041}, 0},
    };
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (const auto& c : cases) {
        sp<Tally> tally = new Tally();
        Parcel data, reply;
        data.writeFileDescriptor(fd);
        data.writeInt32(1000);
        data.writeString16(String16("a"));
        for (int32_t word : c.tail) data.writeInt32(word);
        data.setDataSize(data.dataSize() - c.cut);
        EXPECT_EQ(NO_ERROR, tally->transact(IBinder::DUMP_TRANSACTION, data, &reply)) << c.name;
        EXPECT_EQ("args=1 [a]", tally->mDumped) << c.name;
    }
    close(fd);
}

TEST(BnInterface, LocalObjectIsItsOwnInterfaceAndChecksTheToken) {
    sp<Tally> tally = new Tally();
    sp<IBinder> binder = IInterface::asBinder(tally);
    EXPECT_EQ(static_cast<IBinder*>(tally.get()), binder.get());
    EXPECT_EQ(tally.get(), ITally::asInterface(binder).get()) << "no proxy for a local object";
    EXPECT_EQ(nullptr, binder->queryLocalInterface(String16("oxa.test.ITallx")).get());
    EXPECT_EQ(nullptr, ITally::asInterface(nullptr).get());

    // A proxy over the local binder goes through transact and the stub's token check.
    sp<ITally> proxy = new BpTally(binder);
    EXPECT_EQ(binder.get(), IInterface::asBinder(proxy).get());
    EXPECT_EQ(5, proxy->add(5));
    EXPECT_EQ(7, proxy->add(2));
    EXPECT_EQ(getpid(), tally->mLastCallingPid) << "a direct call sees this process as caller";

    Parcel data, reply;
    data.writeInterfaceToken(String16("oxa.test.IOther"));
    data.writeInt32(100);
    EXPECT_EQ(PERMISSION_DENIED, binder->transact(ITally::ADD, data, &reply));
    EXPECT_EQ(7, tally->mTotal) << "a wrong token reaches no operation";
}

TEST(IPCThreadState, OwnIdentityOutsideTransactionsAndAcrossClearRestore) {
    IPCThreadState* ipc = IPCThreadState::self();
    EXPECT_EQ(ipc, IPCThreadState::self());
    EXPECT_EQ(getpid(), ipc->getCallingPid());
    EXPECT_EQ(getuid(), ipc->getCallingUid());
    const int64_t token = ipc->clearCallingIdentity();
    EXPECT_EQ(getpid(), ipc->getCallingPid());
    ipc->restoreCallingIdentity(token);
    EXPECT_EQ(getpid(), ipc->getCallingPid());
    EXPECT_EQ(getuid(), ipc->getCallingUid());
}
