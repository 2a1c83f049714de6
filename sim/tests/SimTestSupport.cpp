#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <thread>

namespace sim_test {

namespace {

bool isDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// "<seconds>.<six digits> " at the start of `line`.
bool hasTimestamp(const std::string& line) {
    const size_t dot = line.find('.');
    return dot != std::string::npos && isDigits(line, 0, dot) && line.size() > dot + 7 &&
           isDigits(line, dot + 1, dot + 7) && line[dot + 7] == ' ';
}

}  // namespace

std::vector<std::string> loggedTexts(const oxa_test::TestEnv& env, const std::string& relative) {
    std::vector<std::string> texts;
    for (const std::string& line : env.readLines(relative)) {
        EXPECT_TRUE(hasTimestamp(line)) << relative << ": line without a timestamp: " << line;
        const size_t space = line.find(' ');
        texts.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return texts;
}

ssize_t writeLikeService(const std::string& nodePath, const std::string& command) {
    int fd = open(nodePath.c_str(), O_WRONLY);
    if (fd < 0) return -errno;
    ssize_t written = write(fd, command.data(), command.size());
    close(fd);
    utime(nodePath.c_str(), nullptr);
    return written;
}

void replaceAtomically(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".writing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ASSERT_EQ(0, rename(temporary.c_str(), path.c_str())) << path;
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    mPid = fork();
    if (mPid == 0) {
        close(fds[1]);
        char go = 0;
        ssize_t n;
        do {
            n = read(fds[0], &go, 1);
        } while (n < 0 && errno == EINTR);
        _exit(n == 1 ? body() : 2);
    }
    close(fds[0]);
    mGoFd = fds[1];
    if (mPid < 0) ADD_FAILURE() << "fork failed";
}

ChildProcess::~ChildProcess() {
    if (mGoFd >= 0) close(mGoFd);
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
}

void ChildProcess::go() { EXPECT_EQ(1, write(mGoFd, "g", 1)); }

bool ChildProcess::succeeded(std::chrono::milliseconds timeout) {
    if (mPid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(mPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
            mPid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mPid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sim_test
