#include "platform/fd_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace vantrel {
namespace {

void Ignore(int) {}

// Interrupts the calling thread with a signal that does not restart system calls, over and over,
// for as long as it lives: every blocking read and write in between ends early with EINTR or a
// short count. The handler stays, so that a signal still on its way harms nothing.
class TInterrupter {
 public:
  TInterrupter() : FTarget(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    FThread = std::thread([this] {
      while (!FStop) {
        pthread_kill(FTarget, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~TInterrupter() {
    FStop = true;
    FThread.join();
  }

 private:
  pthread_t FTarget;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

struct TPipe {
  TUniqueFd Read, Write;
  TPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      Read.Reset(fds[0]);
      Write.Reset(fds[1]);
      fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
  }
};

// A pipe far smaller than the buffer and a signal arriving all the while: the system hands over the
// bytes in pieces and interrupts the calls, and every byte still arrives once, in order.
TEST(FdIo, WholeBuffersCrossAnInterruptedPipeInPieces) {
  const std::vector<uint8_t> sent = Pattern(1 << 20);
  {
    TPipe pipe;
    std::vector<uint8_t> received(sent.size());
    std::thread reader([&] { ASSERT_EQ(ReadFull(pipe.Read.Get(), received.data(), received.size()), ssize_t(sent.size())); });
    {
      TInterrupter interrupter;
      EXPECT_EQ(WriteFull(pipe.Write.Get(), sent.data(), sent.size()), sent.size());
    }
    reader.join();
    EXPECT_EQ(received, sent);
  }
  {
    TPipe pipe;
    std::vector<uint8_t> received(sent.size());
    std::thread writer([&] {
      for (size_t at = 0; at < sent.size(); at += 1000) {
        const size_t piece = std::min<size_t>(1000, sent.size() - at);
        ASSERT_EQ(WriteFull(pipe.Write.Get(), sent.data() + at, piece), piece);
      }
      pipe.Write.Reset();
    });
    ssize_t got = 0;
    {
      TInterrupter interrupter;
      got = ReadFull(pipe.Read.Get(), received.data(), received.size());
    }
    writer.join();
    EXPECT_EQ(got, ssize_t(sent.size()));
    EXPECT_EQ(received, sent);
  }
}

TEST(FdIo, ReadsStopAtTheEndAndErrorsKeepErrno) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const std::vector<uint8_t> sent = Pattern(10000);
  ASSERT_EQ(PwriteFull(fd, sent.data(), sent.size(), 0), sent.size());
  std::vector<uint8_t> back(4000);
  EXPECT_EQ(PreadFull(fd, back.data(), back.size(), 3000), 4000);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), sent.begin() + 3000));
  EXPECT_EQ(PreadFull(fd, back.data(), back.size(), 8000), 2000);  // the end comes first
  EXPECT_EQ(PreadFull(fd, back.data(), back.size(), 20000), 0);
  ASSERT_EQ(lseek(fd, 9000, SEEK_SET), 9000);
  EXPECT_EQ(ReadFull(fd, back.data(), back.size()), 1000);
  fclose(file);

  errno = 0;
  EXPECT_EQ(ReadFull(-1, back.data(), back.size()), -1);
  EXPECT_EQ(errno, EBADF);
  // A write that cannot go on says how far it got and why.
  TPipe pipe;
  pipe.Read.Reset();
  signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_EQ(WriteFull(pipe.Write.Get(), sent.data(), sent.size()), 0u);
  EXPECT_EQ(errno, EPIPE);
  errno = 0;
  EXPECT_EQ(PwriteFull(-1, sent.data(), sent.size(), 0), 0u);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vantrel
