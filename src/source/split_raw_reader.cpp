/*
 * Finds the numbered segments that sit beside the first segment of a split raw image and opens
 * them as one media. FindSplitRawSet checks that the name ends in a separator and a zero-padded
 * number ending in 0 or 1. It then scans the folder for regular files with the same stem and
 * width, and keeps the run of numbers that follows without a gap, recording the first gap it
 * meets. OpenSplitRawReader opens each segment, records where it starts in the media and refuses a
 * middle segment whose size differs from the first. TSplitRawReader maps each media offset to its
 * segment and can read across segment boundaries.
 */
#include "source/split_raw_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "platform/fd_io.h"

namespace vantrel {

namespace {

// Segment numbers beyond this many digits are not read as numbers.
constexpr size_t kMaxNumberDigits = 9;

// stat follows symbolic links, so a link to a regular file counts; a failing stat gives false.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Start is the sum of the sizes of all earlier segments. Fd is owned by the reader and closed in
// its destructor.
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

  // The count is clipped at the media end. upper_bound finds the first part starting past offset,
  // and the part before it holds offset. Example with 100-byte parts: offset 150 and count 100
  // land in part 1 at 50, which gives 50 bytes; then at reaches 100 >= Size, so part 2 gives the
  // other 50 from 0.
  int64_t ReadSomeAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset >= MediaSize()) return 0;
    if (count > MediaSize() - offset) count = static_cast<size_t>(MediaSize() - offset);
    auto part = std::upper_bound(FParts.begin(), FParts.end(), offset,
                                 [](uint64_t at, const TSegment& p) { return at < p.Start; }) - 1;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count && part != FParts.end()) {
      const uint64_t at = offset + done - part->Start;
      // The current part is used up, or it is empty, so the next part is read from its start.
      if (at >= part->Size) {
        ++part;
        continue;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, part->Size - at));
      const ssize_t n = PreadFull(part->Fd, out + done, want, at);
      if (n < 0) return -1;
      done += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < want) break;  // the segment shrank since it was opened
    }
    return static_cast<int64_t>(done);
  }

 private:
  std::vector<TSegment> FParts;
};

}  // namespace

TSplitRawSet FindSplitRawSet(const std::string& path) {
  TSplitRawSet set;
  size_t digits = 0;
  while (digits < path.size() && path[path.size() - 1 - digits] >= '0' && path[path.size() - 1 - digits] <= '9')
    ++digits;
  // At least three digits are needed, and at most nine, so the number fits stoull. The digits must
  // also not make up the whole path, since a separator must precede them.
  if (digits < 3 || digits >= path.size() || digits > kMaxNumberDigits) return set;
  const size_t numberAt = path.size() - digits;
  const char separator = path[numberAt - 1];
  if (separator != '.' && separator != '_') return set;
  const std::string number = path.substr(numberAt);
  // Every digit but the last must be 0, and the last must be 0 or 1. So "disk.001" gives first 1,
  // "disk.000" gives first 0, and "disk.010" is not a first segment.
  if (number.find_first_not_of('0') < digits - 1 || (number.back() != '0' && number.back() != '1')) return set;
  const uint64_t first = number.back() == '1' ? 1 : 0;

  // Every file of the folder named as a segment of this set: a gap shows as numbers past a missing one.
  const size_t slash = path.rfind('/');
  // folder keeps its trailing slash and stem keeps the folder, so stem plus a digit tail is a full
  // path. stemName is only the file-name part, matched against directory entries.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string stem = path.substr(0, numberAt);
  const std::string stemName = stem.substr(slash == std::string::npos ? 0 : slash + 1);
  std::set<uint64_t> numbers;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      // Only names of exactly the same width count, so "disk.0002" never joins a three-digit set.
      if (name.size() != stemName.size() + digits || !name.starts_with(stemName)) continue;
      const std::string_view tail = name.substr(stemName.size());
      if (tail.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const uint64_t n = std::stoull(std::string(tail));
      // The set keeps numbers sorted and unique. Numbers at or below first, and entries that are
      // not regular files, are left out.
      if (n > first && IsRegularFile(stem + std::string(tail))) numbers.insert(n);
    }
    closedir(dir);
  }
  // No later segment was found, so Segments stays empty and the first segment is not listed
  // either.
  if (numbers.empty()) return set;
  // Rebuilds a segment name at the set's width: stem "disk." with 2 and 3 digits gives "disk.002".
  const auto name = [&](uint64_t n) { return stem + fmt::format("{:0{}}", n, digits); };
  set.Segments.push_back(path);
  // Walks the sorted numbers, expecting first+1 and onward. Example: first 1 and numbers {2,3,5}
  // keep 001 to 003, then record "004" as missing and "005" as the segment after the gap.
  uint64_t next = first + 1;
  for (uint64_t n : numbers) {
    if (n != next) {
      set.MissingSegment = name(next);
      set.SegmentAfterGap = name(n);
      break;
    }
    set.Segments.push_back(name(n));
    ++next;
  }
  return set;
}

std::vector<std::string> SplitRawSegments(const std::string& path) { return FindSplitRawSet(path).Segments; }

// An empty set opens as a media of size 0 with no parts.
std::unique_ptr<TSourceReader> OpenSplitRawReader(const TSplitRawSet& set) {
  const std::vector<std::string>& segments = set.Segments;
  const std::string first = segments.empty() ? std::string() : segments.front();
  std::vector<TSegment> parts;
  uint64_t size = 0;
  // Closes every descriptor opened so far, including the one just pushed, and returns the error
  // for the caller to throw; no reader owns them yet.
  auto fail = [&](const std::string& cause, int code) {
    for (const TSegment& part : parts) close(part.Fd);
    return TSourceOpenError(fmt::sprintf("Cannot read the split raw image \"%s\": %s", first, cause), false, code);
  };
  // A gap is refused before any segment is opened.
  if (!set.MissingSegment.empty())
    throw fail(fmt::sprintf("segment \"%s\" is missing (\"%s\" follows the gap); the set is not whole.",
                            set.MissingSegment, set.SegmentAfterGap),
               ENOENT);
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    const int fd = open(segment.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      // errno is saved before close, which could overwrite it.
      const int code = errno;
      if (fd >= 0) close(fd);
      throw fail(fmt::sprintf("segment \"%s\": %s", segment, ErrnoText(code)), code);
    }
    const uint64_t bytes = static_cast<uint64_t>(st.st_size);
    parts.push_back({fd, size, bytes});
    size += bytes;
    // Every segment but the last holds as many bytes as the first.
    if (i > 0 && i + 1 < segments.size() && bytes != parts.front().Size)
      throw fail(fmt::sprintf("segment \"%s\" holds %d bytes, not %d as the first segment does; every byte after it "
                              "would be read from the wrong place.",
                              segment, bytes, parts.front().Size),
                 EIO);
  }
  return std::make_unique<TSplitRawReader>(std::move(parts), size, segments);
}

}  // namespace vantrel
