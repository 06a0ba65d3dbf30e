// The writer alone: its failures, with a write(2) that fails in a chosen way.
#include "output/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace {

// Writes that fail in a given way, counted.
int failingCalls = 0;
int failingError = 0;  // 0: the write returns 0, having taken nothing

ssize_t failingWrite(int, const void*, std::size_t) {
  // A writer that keeps trying fails the test instead of hanging it.
  if (++failingCalls > 1000) {
    errno = EIO;
    return -1;
  }
  if (failingError == 0) return 0;
  errno = failingError;
  return -1;
}

class Failing : public ::testing::Test {
 protected:
  void SetUp() override {
    failingCalls = 0;
    clearWriteError();
    writeCall = failingWrite;
  }
  void TearDown() override {
    writeCall = ::write;
    clearWriteError();
  }
};

}  // namespace

TEST_F(Failing, AWriteThatTakesNothingIsAFullDisk) {
  failingError = 0;
  EXPECT_FALSE(writeAll(1, "bytes"));
  EXPECT_EQ(failingCalls, 1);
  EXPECT_EQ(writeError(), ENOSPC);
}

TEST_F(Failing, TheFirstFailureIsTheOneKept) {
  failingError = EPIPE;
  EXPECT_FALSE(writeAll(1, "one"));
  failingError = EIO;
  EXPECT_FALSE(writeAll(1, "two"));
  noteWriteError(EBADF);
  EXPECT_EQ(writeError(), EPIPE);
}

namespace {

std::atomic<bool> readerStarted = false;
std::atomic<int> triedBeforeTheReader = 0;

ssize_t countedWrite(int fd, const void* data, std::size_t size) {
  if (!readerStarted) ++triedBeforeTheReader;
  return ::write(fd, data, size);
}

}  // namespace

// A full non-blocking pipe whose reader comes late is waited for in poll, not tried again and
// again: the writer makes a write or two before the reader starts, however late it is.
TEST(Full, ALateReaderIsWaitedForInPoll) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  std::thread reader([fd = fds[0]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    readerStarted = true;
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  writeCall = countedWrite;
  const std::string bytes(1 << 20, 'x');  // far more than the pipe holds
  EXPECT_TRUE(writeAll(fds[1], bytes));
  writeCall = ::write;
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_LE(triedBeforeTheReader, 3);
}
