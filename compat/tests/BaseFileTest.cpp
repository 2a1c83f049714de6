// The whole-buffer reads and writes of the libbase stand-in.

#include <fcntl.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <android-base/file.h>
#include <gtest/gtest.h>

using android::base::ReadFully;
using android::base::WriteFully;

TEST(BaseFile, ReadFullyTakesEveryPieceAndFailsAtAnEarlyEnd) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    // Three writes, each a short read for the reader.
    std::thread writer([&] {
        for (const char* piece : {"ab", "cde", "f"})
            ASSERT_TRUE(WriteFully(fds[1], piece, strlen(piece)));
        // The last read below sees the end of the pipe only once this write end is closed; left
        // open, it would wait forever.
        close(fds[1]);
    });
    char got[6];
    // Six bytes are asked for and arrive as 2 + 3 + 1, so one read() may return fewer than are
    // wanted.
    EXPECT_TRUE(ReadFully(fds[0], got, sizeof(got)));
    EXPECT_EQ("abcdef", std::string(got, sizeof(got)));
    writer.join();
    EXPECT_FALSE(ReadFully(fds[0], got, 1)) << "the end came before the byte";
    close(fds[0]);
}

TEST(BaseFile, WriteFullyFailsWhenNobodyReads) {
    (void)signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    // With the only read end gone, a write fails with EPIPE, and as SIGPIPE is ignored the process
    // survives to see it.
    close(fds[0]);
    EXPECT_FALSE(WriteFully(fds[1], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    close(fds[1]);
}

TEST(BaseFile, ReadFullyAtOffsetLeavesThePositionAlone) {
    const int fd = memfd_create("base-file-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteFully(fd, "abcdef", 6));
    char got[3];
    EXPECT_TRUE(android::base::ReadFullyAtOffset(fd, got, sizeof(got), 2));
    EXPECT_EQ("cde", std::string(got, sizeof(got)));
    // Still 6, where WriteFully left it; seeking to 2 and reading three bytes would have left 5.
    EXPECT_EQ(6, lseek(fd, 0, SEEK_CUR));
    // Only "f" lies at offset 5, so two of the three bytes are missing.
    EXPECT_FALSE(android::base::ReadFullyAtOffset(fd, got, sizeof(got), 5)) << "past the end";
    close(fd);
}
