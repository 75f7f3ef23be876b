/*
 * Wraps read, pread, write and pwrite so that one call moves the whole buffer. Each public
 * function hands one of two loops a lambda that resumes at byte `done`. The loops retry on EINTR
 * and add up partial transfers.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace vantrel {

namespace {

// `step(done)` moves the bytes from `done` on and answers as read/write do.
template <class TStep>
ssize_t ReadLoop(size_t count, TStep step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    // A signal interrupted the call before any byte moved, so the same step is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count so far is returned, which can be short of `count`.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

template <class TStep>
size_t WriteLoop(size_t count, TStep step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that answers 0 sets no errno, so EIO is set for callers that check it.
      if (n == 0) errno = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

ssize_t ReadFull(int fd, void* buffer, size_t count) {
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count, [&](size_t done) { return ::read(fd, out + done, count - done); });
}

ssize_t PreadFull(int fd, void* buffer, size_t count, uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  return ReadLoop(count, [&](size_t done) {
    // The offset advances with `done`, so a short pread resumes where it stopped; pread leaves the
    // descriptor's own offset alone.
    return ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
  });
}

size_t WriteFull(int fd, const void* data, size_t count) {
  const auto* in = static_cast<const char*>(data);
  return WriteLoop(count, [&](size_t done) { return ::write(fd, in + done, count - done); });
}

size_t PwriteFull(int fd, const void* data, size_t count, uint64_t offset) {
  const auto* in = static_cast<const char*>(data);
  return WriteLoop(count, [&](size_t done) {
    return ::pwrite(fd, in + done, count - done, static_cast<off_t>(offset + done));
  });
}

}  // namespace vantrel
