/*
 * Starts children by fork, follows them to their exit and collects their output, and adds helpers
 * that put a process under particular conditions. fork(), exec() and program() all end in start(),
 * whose child either runs a function or replaces itself with a program. An exit status is recorded
 * by reaped(), and mExited then keeps later calls from signalling or waiting for a pid that the
 * kernel may have given to another process. Gate holds forked children back by means of a pipe's
 * end of file.
 */
#include "Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/securebits.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace oxa_test {

namespace {

// An unlinked temporary file, open for reading and writing.
int tempFile() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oxa-proc-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("mkostemp: ") + strerror(errno));
    // The file has no name from here on and lives until the last descriptor to it is closed, in
    // parent and child.
    unlink(buf.data());
    return fd;
}

std::string readWhole(int fd) {
    std::string text;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        // The child's stdout shares its file offset with this descriptor, so a plain read() or
        // lseek() would move the place where the child writes next; pread() leaves it alone.
        const ssize_t n = pread(fd, buf, sizeof(buf), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        offset += n;
    }
    return text;
}

// In the child: stdio onto the given files, death with the parent, default signals.
void setUpChild(pid_t parent, int inFd, int outFd, int errFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl() took effect, and then no signal would come; a
    // changed parent pid shows that.
    if (getppid() != parent) _exit(126);
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    sigset_t none;
    // A blocked-signal mask is inherited through fork and exec, so one set in the parent would
    // otherwise reach the child's program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    (void)signal(SIGPIPE, SIG_DFL);
}

int stdinFile(const std::string& text) {
    if (text.empty()) return open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fd = tempFile();
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        close(fd);
        throw std::runtime_error("writing the child's stdin failed");
    }
    // The child shares this offset and would meet the end of the file at once without the rewind.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

Process Process::start(int inFd, const std::function<int()>& child, const ChildOutput& output) {
    Process p;
    p.mOutFd = output.out >= 0 ? -1 : tempFile();
    p.mErrFd = output.err >= 0 ? -1 : tempFile();
    (void)fflush(nullptr);
    // Taken before the fork, so that setUpChild() can compare it with getppid().
    const pid_t parent = getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        close(inFd);
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    }
    if (pid == 0) {
        setUpChild(parent, inFd, output.out >= 0 ? output.out : p.mOutFd,
                   output.err >= 0 ? output.err : p.mErrFd);
        // Stays 125 when child() throws; an exception not derived from std::exception leaves no
        // text on stderr.
        int code = 125;
        try {
            code = child();
        } catch (const std::exception& e) {
            dprintf(STDERR_FILENO, "child %d: %s\n", int(getpid()), e.what());
        } catch (...) {
        }
        (void)fflush(nullptr);
        // _exit() skips the exit handlers and static destructors copied from the parent, and the
        // flushing of stdio with them, which is why the buffers are flushed just before.
        _exit(code);
    }
    close(inFd);
    p.mPid = pid;
    return p;
}

Process Process::fork(const std::function<int()>& body) {
    return start(open("/dev/null", O_RDONLY | O_CLOEXEC), body);
}

Process Process::fork(const std::function<int()>& body, const ChildOutput& output) {
    return start(open("/dev/null", O_RDONLY | O_CLOEXEC), body, output);
}

Process Process::exec(const std::vector<std::string>& argv, const std::string& stdinText) {
    if (argv.empty()) throw std::invalid_argument("no program to run");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings of `argv`, which outlive the call to start(); the child
    // works on its own copy of that memory after the fork.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return start(stdinFile(stdinText), [&args] {
        execvp(args[0], args.data());
        dprintf(STDERR_FILENO, "exec %s: %s\n", args[0], strerror(errno));
        // Reached only when execvp() failed, since on success it does not return. 127 is also the
        // shell's code for a command not found.
        return 127;
    });
}

Process Process::program(const std::string& name, const std::vector<std::string>& args,
                         const std::string& stdinText) {
    std::vector<std::string> argv = programCommand(name);
    argv.insert(argv.end(), args.begin(), args.end());
    return exec(argv, stdinText);
}

std::vector<std::string> programCommand(const std::string& name) {
    std::vector<std::string> argv;
    std::istringstream emulator(OXA_TEST_EMULATOR);
    // Splits at white space, so the emulator may bring options of its own; with no words the
    // command is the program's path alone.
    for (std::string word; emulator >> word;) argv.push_back(word);
    argv.push_back(std::string(OXA_TEST_BIN_DIR) + "/" + name);
    return argv;
}

// The member initializers make this an empty Process first, so the release() in the assignment
// finds nothing to free.
Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // A child still held here is killed and reaped before the other one is taken over.
        release();
        mPid = other.mPid;
        mExited = other.mExited;
        mExitCode = other.mExitCode;
        mSignal = other.mSignal;
        mOutFd = other.mOutFd;
        mErrFd = other.mErrFd;
        // Ownership moves: without these resets the destructor of `other` would kill the child and
        // close the files.
        other.mPid = -1;
        other.mOutFd = -1;
        other.mErrFd = -1;
    }
    return *this;
}

Process::~Process() { release(); }

void Process::release() {
    if (mPid > 0 && !mExited) kill();
    if (mOutFd >= 0) close(mOutFd);
    if (mErrFd >= 0) close(mErrFd);
    mPid = -1;
    mOutFd = -1;
    mErrFd = -1;
}

void Process::reaped(int status) {
    mExited = true;
    if (WIFEXITED(status)) {
        mExitCode = WEXITSTATUS(status);
        mSignal = 0;
    } else if (WIFSIGNALED(status)) {
        mExitCode = -1;
        mSignal = WTERMSIG(status);
    }
}

bool Process::running() {
    if (mPid <= 0 || mExited) return false;
    int status;
    const pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) reaped(status);
    return !mExited;
}

bool Process::wait(std::chrono::milliseconds timeout) {
    if (mPid <= 0 || mExited) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pidfd becomes readable at the exit; where there is none, poll the status instead.
    const int pidfd = int(syscall(SYS_pidfd_open, mPid, 0));
    // running() comes before the deadline check, so even a timeout of 0 notices a child that has
    // already exited. The result of poll() is not needed, because running() asks again and does
    // the reaping. Less than a whole millisecond left counts as expired.
    while (running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, int(left.count()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (pidfd >= 0) close(pidfd);
    return mExited;
}

void Process::signal(int sig) {
    if (mPid > 0 && !mExited) ::kill(mPid, sig);
}

bool Process::stop() {
    if (mPid <= 0 || mExited) return false;
    ::kill(mPid, SIGSTOP);
    // The stop is reported once the whole thread group has stopped.
    int status = 0;
    pid_t r;
    do {
        r = waitpid(mPid, &status, WUNTRACED);
    } while (r < 0 && errno == EINTR);
    if (r != mPid) return false;
    if (WIFSTOPPED(status)) return true;
    // The child ended before it could stop. This waitpid() has already collected its status, so it
    // must be recorded now.
    reaped(status);
    return false;
}

void Process::kill() {
    if (mPid <= 0 || mExited) return;
    ::kill(mPid, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(mPid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == mPid) {
        reaped(status);
    } else {
        // There is no status to collect. Marking the child as exited keeps later calls away from
        // the pid; mExitCode stays at -1.
        mExited = true;
    }
}

std::string Process::out() const { return mOutFd >= 0 ? readWhole(mOutFd) : std::string(); }

std::string Process::err() const { return mErrFd >= 0 ? readWhole(mErrFd) : std::string(); }

Gate::Gate() {
    int fds[2];
    // Close-on-exec keeps a program started by exec from holding the write end, which would keep
    // the gate shut.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    mReadFd = fds[0];
    mWriteFd = fds[1];
}

Gate::~Gate() {
    close(mReadFd);
    close(mWriteFd);
}

// Closing the write end is the signal: every child sees the end of the pipe at once.
void Gate::open() {
    if (mWriteFd < 0) return;
    close(mWriteFd);
    mWriteFd = -1;
}

void Gate::pass() {
    // The child's copy of the write end would keep the pipe open for ever.
    if (mWriteFd >= 0) close(mWriteFd);
    mWriteFd = -1;
    char byte;
    ssize_t n;
    do {
        // No byte is ever written; read() returns 0 once every copy of the write end is closed. A
        // child forked while the gate is shut holds a copy too, until it calls pass() or ends.
        n = read(mReadFd, &byte, 1);
    } while (n < 0 && errno == EINTR);
}

namespace {

RunResult runToEnd(Process p, std::chrono::milliseconds timeout) {
    RunResult result;
    result.finished = p.wait(timeout);
    // Killed and reaped before the output is read, so the texts are complete; the exit code is
    // then -1.
    if (!result.finished) p.kill();
    result.exitCode = p.exitCode();
    result.out = p.out();
    result.err = p.err();
    return result;
}

}  // namespace

RunResult runProgram(const std::string& name, const std::vector<std::string>& args,
                     const std::string& stdinText, std::chrono::milliseconds timeout) {
    return runToEnd(Process::program(name, args, stdinText), timeout);
}

RunResult runProgramOnFullDisk(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout) {
    // The word after the script becomes $0 and the rest "$@", so arguments need no quoting.
    // Through `exec` the program takes over the shell's pid, and a kill at the timeout reaches the
    // program itself.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    const std::vector<std::string> command = programCommand(name);
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(Process::exec(argv), timeout);
}

bool becomeUidKeepingAccess(uid_t uid) {
    // The kernel normally clears the effective and permitted capabilities when all user ids change
    // from 0 to others. This must precede setresuid(), as setting the bit itself needs a
    // capability.
    if (prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0) return false;
    return setresuid(uid, uid, uid) == 0;
}

bool fillAcceptQueue(const std::string& path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    (void)snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    // The bound of 131072 attempts ends the loop if the server keeps accepting. On a full queue a
    // non-blocking connect() fails with EAGAIN; another error means failure.
    for (int i = 0; i < (1 << 17); ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        // Saved first, because close() may change errno.
        const int err = errno;
        close(fd);
        if (connected != 0) return err == EAGAIN;
    }
    return false;
}

bool setDescriptorLimit(size_t tableSize) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < tableSize) return false;
    // Only the soft limit changes. Descriptors already open above it stay open; the limit applies
    // to new ones.
    limit.rlim_cur = tableSize;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace oxa_test
