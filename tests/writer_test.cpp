// The writer alone: its failures, with a write(2) that fails in a chosen way.
#include "output/writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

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
