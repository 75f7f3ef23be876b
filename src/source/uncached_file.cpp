/*
 * Reads exact byte ranges of an image file or block device while bypassing the page cache. The
 * descriptor opens at the first nonzero read, trying O_DIRECT first and else a plain open advised
 * for random access. A direct read widens the range to whole blocks in a 4096-aligned buffer and
 * copies out only the bytes asked for.
 */
#include "source/uncached_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fd_io.h"

namespace vantrel {

TUncachedFile::~TUncachedFile() {
  if (FFd >= 0) close(FFd);
}

bool TUncachedFile::ReadAt(uint64_t at, void* buffer, size_t count) {
  if (count == 0) return true;
  // A failed open leaves FFd at -1, so the next read tries again.
  if (FFd < 0) {
    FFd = open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    FDirect = FFd >= 0;
    if (FFd < 0) FFd = open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) return false;
    if (!FDirect) posix_fadvise(FFd, 0, 0, POSIX_FADV_RANDOM);
  }
  if (!FDirect) {
    return PreadFull(FFd, buffer, count, at) == static_cast<ssize_t>(count);
  }
  // Direct reads take whole logical blocks into an aligned buffer; a file system that wants larger
  // blocks than the device's answers EINVAL, and the read is made again in 4 KiB blocks.
  int blockSize = 512;
  if (FIsDevice) ioctl(FFd, BLKSSZGET, &blockSize);
  // The device's block size is kept only as a power of two from 512 to 4096. Files, and any other
  // answer, use 512.
  if (blockSize < 512 || blockSize > 4096 || (blockSize & (blockSize - 1)) != 0) blockSize = 512;
  for (uint64_t block = static_cast<uint64_t>(blockSize);; block = 4096) {
    const uint64_t first = at / block * block;
    // Example with 512-byte blocks: at 1000 and count 100 read from 512 for 1024 bytes, up to
    // 1536.
    const uint64_t length = (at + count + block - 1) / block * block - first;
    void* aligned = nullptr;
    if (posix_memalign(&aligned, 4096, static_cast<size_t>(length)) != 0) return false;
    ssize_t n;
    do {
      n = pread(FFd, aligned, static_cast<size_t>(length), static_cast<off_t>(first));
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    // The read must cover the asked bytes past first; a shorter read fails.
    const bool ok = n >= 0 && static_cast<uint64_t>(n) >= at - first + count;
    if (ok) std::memcpy(buffer, static_cast<unsigned char*>(aligned) + (at - first), count);
    free(aligned);
    // Only EINVAL on the first pass is retried, with 4096-byte blocks. When the first block size
    // was already 4096 there is no retry.
    if (ok || error != EINVAL || block == 4096) return ok;
  }
}

}  // namespace vantrel
