#include "scan/scan_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/printf.h>

#include "source/container.h"

namespace vantrel {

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

int64_t TScanSource::ReadSomeAt(uint64_t offset, void* buffer, size_t count) {
  if (offset >= FSize || count == 0) return 0;
  if (count > FSize - offset) count = static_cast<size_t>(FSize - offset);
  if (FReader) return FReader->ReadSomeAt(FBase + offset, buffer, count);
  size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < count) {
    ssize_t n = pread(FFd, out + done, count - done, static_cast<off_t>(FBase + offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool TScanSource::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (count == 0) return true;
  return ReadSomeAt(offset, buffer, count) == static_cast<int64_t>(count);
}

std::unique_ptr<TScanSource> OpenScanSource(const std::string& sourcePath, const TSourceWindow& window) {
  // Read-only, never exclusive: other users of the volume go on undisturbed.
  int fd = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    bool device = IsDevicePath(sourcePath);
    std::string message = device ? SystemErrorMessage(code)
                                 : fmt::sprintf("Cannot open file \"%s\". %s", sourcePath, ErrnoText(code));
    throw TSourceOpenError(message, device, code);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    throw TSourceOpenError(fmt::sprintf("Cannot open file \"%s\". %s", sourcePath, ErrnoText(code)), false, code);
  }
  bool device = S_ISBLK(st.st_mode);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (device) {
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
  }
  std::unique_ptr<TSourceReader> reader;
  const TContainerKind container = device ? ckRaw : DetectContainer(sourcePath);
  if (container != ckRaw) {
    close(fd);
    fd = -1;
    reader = OpenContainer(sourcePath, container);
    size = reader->MediaSize();
  }
  const bool outside = window.Offset > 0 && window.Offset >= size;
  if (outside || window.Length > size - window.Offset) {
    if (fd >= 0) close(fd);
    throw TSourceOpenError(fmt::sprintf("The partition at byte %llu (%llu bytes) lies outside \"%s\" (%llu bytes).",
                                        window.Offset, window.Length, sourcePath, size),
                           false, ERANGE);
  }
  uint64_t length = window.Length == 0 ? size - window.Offset : window.Length;
  return std::unique_ptr<TScanSource>(
      new TScanSource(fd, std::move(reader), sourcePath, device, window.Offset, length, size));
}

}  // namespace vantrel
