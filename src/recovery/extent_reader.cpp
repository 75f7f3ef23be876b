/*
 * Reads byte stretches of an image file or block device with pread into one 1 MiB buffer, reused
 * for every read, and hands each chunk to the sink. Bytes a pread leaves short go to ReadAgain. It
 * retries them through TUncachedFile in pieces aligned to FRetrySize, zeroes whatever still fails,
 * and records it as TUnreadableRange entries in file offsets, merging neighbours. The constructor
 * raises FRetrySize from 512 to the device's logical block size when that is a power of two up to
 * 4096.
 */
#include "recovery/extent_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/printf.h>

#include "platform/os_error.h"

namespace vantrel {

namespace {

// Large enough that a read costs little beside its copy, small enough to stay in the cache
// between the read, the write and the hash.
constexpr size_t kReadSize = size_t{1} << 20;

// Decided before the descriptor exists, since FUncached is built first in the initializer list.
bool IsDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

TExtentReader::TExtentReader(const std::string& path) : FUncached(path, IsDevice(path)), FBuffer(kReadSize) {
  FFd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!FFd.Valid()) {
    const int error = errno;
    throw TVantrelError(fmt::sprintf("Cannot open %s: %s", path, ErrnoText(error)),
                        std::error_code(error, SourceErrorCategory()));
  }
  struct stat st {};
  int logicalBlock = 512;
  // The ioctl's result is not checked: if it fails, logicalBlock keeps 512.
  if (fstat(FFd.Get(), &st) == 0 && S_ISBLK(st.st_mode)) ioctl(FFd.Get(), BLKSSZGET, &logicalBlock);
  // Only a power of two from 1024 to 4096 replaces 512. Example: 4096 gives 4096, while 520 or
  // 8192 leave 512.
  if (logicalBlock > 512 && logicalBlock <= 4096 && (logicalBlock & (logicalBlock - 1)) == 0)
    FRetrySize = static_cast<uint64_t>(logicalBlock);
  posix_fadvise(FFd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void TExtentReader::Zeros(uint64_t length, const TByteSink& sink) {
  static const std::vector<uint8_t> zeros(kReadSize);
  while (length > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
    sink(zeros.data(), part);
    length -= part;
  }
}

uint64_t TExtentReader::Read(uint64_t offset, uint64_t length, uint64_t fileOffset, const TByteSink& sink,
                             std::vector<TUnreadableRange>& unreadable) {
  uint64_t zeroed = 0;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, FBuffer.size()));
    size_t done = 0;
    while (done < want) {
      const ssize_t n = pread(FFd.Get(), FBuffer.data() + done, want - done, static_cast<off_t>(offset + done));
      // EINTR is retried; end of file or any other error stops the loop, leaving the rest of the
      // chunk to ReadAgain.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < want) zeroed += ReadAgain(offset + done, want - done, FBuffer.data() + done, fileOffset + done, unreadable);
    // The sink always gets the full chunk, zeros included, so file offsets stay in step with image
    // offsets.
    sink(FBuffer.data(), want);
    offset += want;
    fileOffset += want;
    length -= want;
  }
  return zeroed;
}

uint64_t TExtentReader::ReadAgain(uint64_t offset, size_t size, uint8_t* into, uint64_t fileOffset,
                                  std::vector<TUnreadableRange>& unreadable) {
  uint64_t zeroed = 0;
  const uint64_t end = offset + size;
  for (uint64_t at = offset; at < end;) {
    // Pieces end on retry-size boundaries. Example: offset 1000, size 3000, size 512 gives
    // 1000–1024, then 512-byte pieces up to 3584, then 3584–4000.
    const uint64_t next = std::min(end, (at / FRetrySize + 1) * FRetrySize);
    const size_t part = static_cast<size_t>(next - at);
    uint8_t* to = into + (at - offset);
    if (!FUncached.ReadAt(at, to, part)) {
      std::memset(to, 0, part);
      zeroed += part;
      const uint64_t from = fileOffset + (at - offset);
      // A failure that starts where the last recorded range ends extends that range instead of
      // adding one.
      if (!unreadable.empty() && unreadable.back().Offset + unreadable.back().Length == from)
        unreadable.back().Length += part;
      else
        unreadable.push_back({from, part});
    }
    at = next;
  }
  return zeroed;
}

}  // namespace vantrel
