#include "source/split_raw_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace vantrel {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct TSegment {
  int Fd;
  uint64_t Start;  // position of the segment's first byte in the media
  uint64_t Size;
};

class TSplitRawReader : public TSourceReader {
 public:
  TSplitRawReader(std::vector<TSegment> parts, uint64_t size, std::vector<std::string> segments)
      : TSourceReader(ckSplitRaw, size, std::move(segments)), FParts(std::move(parts)) {}
  ~TSplitRawReader() override {
    for (const TSegment& part : FParts) close(part.Fd);
  }

  int64_t ReadSomeAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset >= MediaSize()) return 0;
    if (count > MediaSize() - offset) count = static_cast<size_t>(MediaSize() - offset);
    auto part = std::upper_bound(FParts.begin(), FParts.end(), offset,
                                 [](uint64_t at, const TSegment& p) { return at < p.Start; }) - 1;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count && part != FParts.end()) {
      const uint64_t at = offset + done - part->Start;
      if (at >= part->Size) {
        ++part;
        continue;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, part->Size - at));
      const ssize_t n = pread(part->Fd, out + done, want, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) break;  // the segment shrank since it was opened
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

 private:
  std::vector<TSegment> FParts;
};

}  // namespace

std::vector<std::string> SplitRawSegments(const std::string& path) {
  size_t digits = 0;
  while (digits < path.size() && path[path.size() - 1 - digits] >= '0' && path[path.size() - 1 - digits] <= '9')
    ++digits;
  if (digits < 3 || digits >= path.size()) return {};
  const size_t numberAt = path.size() - digits;
  const char separator = path[numberAt - 1];
  if (separator != '.' && separator != '_') return {};
  const std::string number = path.substr(numberAt);
  if (number.find_first_not_of('0') < digits - 1 || (number.back() != '0' && number.back() != '1')) return {};
  const std::string stem = path.substr(0, numberAt);
  std::vector<std::string> segments{path};
  for (unsigned long next = std::stoul(number) + 1;; ++next) {
    std::string name = fmt::format("{:0{}}", next, digits);
    if (name.size() > digits || !IsRegularFile(stem + name)) break;
    segments.push_back(stem + name);
  }
  if (segments.size() < 2) return {};
  return segments;
}

std::unique_ptr<TSourceReader> OpenSplitRawReader(std::vector<std::string> segments) {
  std::vector<TSegment> parts;
  uint64_t size = 0;
  auto fail = [&parts](const std::string& message, int code) {
    for (const TSegment& part : parts) close(part.Fd);
    return TSourceOpenError(message, false, code);
  };
  for (const std::string& segment : segments) {
    const int fd = open(segment.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      const int code = errno;
      if (fd >= 0) close(fd);
      throw fail(fmt::sprintf("Cannot read the split raw image \"%s\": segment \"%s\": %s", segments.front(), segment,
                              ErrnoText(code)),
                 code);
    }
    parts.push_back({fd, size, static_cast<uint64_t>(st.st_size)});
    size += static_cast<uint64_t>(st.st_size);
  }
  return std::make_unique<TSplitRawReader>(std::move(parts), size, std::move(segments));
}

}  // namespace vantrel
