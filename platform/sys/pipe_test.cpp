// Pipes: the bytes waiting are counted without being taken, reads stop at what is there, and a
// descriptor that is not open is a failure rather than an empty pipe.
#include "platform/sys/pipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(Pipe, PeekCountsWithoutTakingAndReadTakes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  uint32_t n = 99;
  ASSERT_TRUE(sys::PeekPipe(fds[0], &n));
  EXPECT_EQ(n, 0u);
  const char data[] = "0123456789";
  ASSERT_EQ(write(fds[1], data, 10), 10);
  ASSERT_TRUE(sys::PeekPipe(fds[0], &n));
  EXPECT_EQ(n, 10u);
  ASSERT_TRUE(sys::PeekPipe(fds[0], &n));
  EXPECT_EQ(n, 10u);
  char buf[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(sys::ReadPipe(fds[0], buf, 4, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  ASSERT_TRUE(sys::PeekPipe(fds[0], &n));
  EXPECT_EQ(n, 6u);
  // Asking for more than waits gives what is there (non-blocking), then what the closed writer left.
  ASSERT_TRUE(sys::ReadPipe(fds[0], buf, 16, &got));
  EXPECT_EQ(got, 6u);
  close(fds[1]);
  ASSERT_TRUE(sys::ReadPipe(fds[0], buf, 16, &got));
  EXPECT_EQ(got, 0u);
  close(fds[0]);
}

TEST(Pipe, ClosedOrInvalidDescriptorsFail) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  uint32_t n = 7;
  char b[4];
  for (int fd : {-1, fds[0]}) {
    EXPECT_FALSE(sys::PeekPipe(fd, &n)) << fd;
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(sys::ReadPipe(fd, b, 4, nullptr)) << fd;
  }
}

}  // namespace
