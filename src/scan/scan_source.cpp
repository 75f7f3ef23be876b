/*
 * Opens a source read-only and serves reads confined to one window of it. OpenScanSource checks
 * the path's type, takes the size (from BLKGETSIZE64 for a block device), and swaps the descriptor
 * for a container reader when the file's content names a container. It then checks that the window
 * fits and builds the TScanSource. Every read adds FBase to a window-relative offset and goes
 * either to the reader or to pread on the descriptor. The uncached handle is only made on the
 * first ReadUncachedAt.
 */
#include "scan/scan_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/printf.h>

#include "platform/fd_io.h"
#include "source/container.h"

namespace vantrel {

// Example with a 1 GiB source and 4096-byte sectors: 2097152 sectors fit in 512-byte units but
// exceed the 262144 of 4096 bytes, and they are over half of the source, so the result is true. A
// true 4Kn count of 262144 is not over half (1048576), so the result is false.
bool SectorSizeContradictsSource(uint64_t totalSectors, uint64_t bytesPerSector, uint64_t sourceSize) {
  constexpr uint64_t kSmallestSector = 512;
  // A sector of 512 bytes or less cannot be the wrong size, and a zero count proves nothing. A
  // count too big even in 512-byte sectors means the image is cut short, not that the size is
  // wrong.
  if (bytesPerSector <= kSmallestSector || totalSectors == 0 || totalSectors > sourceSize / kSmallestSector)
    return false;
  // In 512-byte sectors the volume must fill most of the source: an image of a 4Kn volume cut short
  // holds only part of it either way.
  return totalSectors > sourceSize / kSmallestSector / 2 && totalSectors > sourceSize / bytesPerSector;
}

std::string SourceKindWord(const TScanSource& source) {
  // A size smaller than the media means a window was opened, whatever the source is.
  if (source.Size() != source.MediaSize()) return "partition";
  return source.IsDevice() ? "device" : "image";
}

namespace {

// Why a source cannot be opened; a source this user lacks the rights for is named as such.
std::string SourceOpenMessage(const std::string& path, bool device, int code) {
  // Missing rights get their own wording; every other errno is shown as a failure to open.
  if (code == EACCES || code == EPERM)
    return fmt::sprintf(device ? "This user may not read %s (%s)." : "This user may not read \"%s\" (%s).", path,
                        ErrnoText(code));
  return fmt::sprintf(device ? "Cannot open %s. %s" : "Cannot open file \"%s\". %s", path, ErrnoText(code));
}

}  // namespace

bool IsDevicePath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

TScanSource::TScanSource(int fd, std::unique_ptr<TSourceReader> reader, std::string path, bool isDevice,
                         uint64_t base, uint64_t size, uint64_t mediaSize)
    : FFd(fd),
      FReader(std::move(reader)),
      FBase(base),
      FPath(std::move(path)),
      FIsDevice(isDevice),
      FSize(size),
      FMediaSize(mediaSize) {}

TScanSource::~TScanSource() {
  if (FFd >= 0) close(FFd);
}

// Offsets are relative to the window and count is clipped to what remains of it. Example: FSize
// 1000, offset 900, count 512 reads 100 bytes at FBase + 900.
int64_t TScanSource::ReadSomeAt(uint64_t offset, void* buffer, size_t count) {
  if (offset >= FSize || count == 0) return 0;
  if (count > FSize - offset) count = static_cast<size_t>(FSize - offset);
  if (FReader) return FReader->ReadSomeAt(FBase + offset, buffer, count);
  return PreadFull(FFd, buffer, count, FBase + offset);
}

void TScanSource::NextDataExtent(uint64_t offset, uint64_t& begin, uint64_t& end) const {
  begin = std::min(offset, FSize);
  end = FSize;
  // SEEK_DATA is only asked of a raw file. Devices and container readers give the whole rest, and
  // so does a begin already at the end.
  if (FIsDevice || FReader || begin == FSize) return;
  const off_t data = lseek(FFd, static_cast<off_t>(FBase + begin), SEEK_DATA);
  if (data < 0) {
    // Any other lseek error leaves [begin, FSize) so that nothing is skipped.
    if (errno == ENXIO) begin = FSize;  // only a hole is left
    return;
  }
  // The kernel's absolute offset is turned back into a window-relative one.
  begin = std::min<uint64_t>(static_cast<uint64_t>(data) - FBase, FSize);
  const off_t hole = lseek(FFd, static_cast<off_t>(FBase + begin), SEEK_HOLE);
  if (hole >= 0) end = std::clamp<uint64_t>(static_cast<uint64_t>(hole) - FBase, begin, FSize);
}

bool TScanSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (count == 0) return true;
  return ReadSomeAt(offset, buffer, count) == static_cast<int64_t>(count);
}

// Unlike ReadSomeAt, which clips, a range that pokes past the window is refused outright.
bool TScanSource::ReadUncachedAt(uint64_t offset, void* buffer, size_t count) {
  if (count == 0) return true;
  if (offset > FSize || count > FSize - offset) return false;
  // A container's bytes come through its library, which keeps no read-ahead window of ours.
  if (FReader) return ReadAt(offset, buffer, count);
  if (!FUncached) FUncached = std::make_unique<TUncachedFile>(FPath, FIsDevice);
  return FUncached->ReadAt(FBase + offset, buffer, count);
}

std::unique_ptr<TScanSource> OpenScanSource(const std::string& sourcePath, const TSourceWindow& window) {
  // Read-only, never exclusive: other users of the volume go on undisturbed. Non-blocking, so that a
  // FIFO at the path cannot hold the open; only files and block devices are kept.
  int fd = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is saved before IsDevicePath, whose stat call may overwrite it.
    const int code = errno;
    const bool device = IsDevicePath(sourcePath);
    throw TSourceOpenError(SourceOpenMessage(sourcePath, device, code), device, code);
  }
  struct stat st {};
  // A directory opens read-only without error, so it is refused here as EISDIR.
  int code = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (code != 0) {
    close(fd);
    throw TSourceOpenError(fmt::sprintf("Cannot open file \"%s\". %s", sourcePath, ErrnoText(code)), false, code);
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    close(fd);
    throw TSourceOpenError(
        fmt::sprintf("Cannot open file \"%s\". It is neither a disk image file nor a disk.", sourcePath), false, ENODEV);
  }
  // The read-only open is non-blocking; once the type is known, the flag is cleared so that reads
  // wait for their data as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool device = S_ISBLK(st.st_mode);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (device) {
    uint64_t bytes = 0;
    // The st_size of a block device is not its capacity; if the ioctl fails, st_size stays.
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
  }
  std::unique_ptr<TSourceReader> reader;
  // A device is always read raw; only a file's content can name a container.
  const TContainerKind container = device ? ckRaw : DetectContainer(sourcePath);
  if (container != ckRaw) {
    close(fd);
    fd = -1;
    reader = OpenContainer(sourcePath, container);
    // From here the size is that of the disk the container holds, not of the file.
    size = reader->MediaSize();
  }
  // Offset 0 is allowed even on an empty source. Example: size 1000, offset 800, length 300 fails
  // because 300 > 200.
  const bool outside = window.Offset > 0 && window.Offset >= size;
  if (outside || window.Length > size - window.Offset) {
    if (fd >= 0) close(fd);
    throw TSourceOpenError(fmt::sprintf("The partition at byte %llu (%llu bytes) lies outside \"%s\" (%llu bytes).",
                                        window.Offset, window.Length, sourcePath, size),
                           false, ERANGE);
  }
  // Length 0 stretches the window to the end of the source.
  uint64_t length = window.Length == 0 ? size - window.Offset : window.Length;
  return std::unique_ptr<TScanSource>(
      new TScanSource(fd, std::move(reader), sourcePath, device, window.Offset, length, size));
}

}  // namespace vantrel
