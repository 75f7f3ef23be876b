#include "source/ewf_reader.h"

#include <fcntl.h>
#include <libewf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "source/libyal_reader.h"

namespace vantrel {

namespace {

const TLibyalApi<libewf_handle_t, libewf_error_t> kEwf{libewf_handle_read_random, libewf_handle_close,
                                                       libewf_handle_free, libewf_error_backtrace_sprint, libewf_error_free};

// The segment files as libewf names them (.E01, .E02, ...); the file alone when its name does not
// follow that naming.
std::vector<std::string> GlobSegments(const std::string& path) {
  char** names = nullptr;
  int count = 0;
  libewf_error_t* error = nullptr;
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1 || count <= 0) {
    kEwf.TakeError(error);
    return {path};
  }
  std::vector<std::string> segments(names, names + count);
  libewf_glob_free(names, count, nullptr);
  return segments;
}

// A segment file of the EWF (E01) format: a 13-byte header, then sections, each told by a
// 76-byte descriptor: its type (16 bytes), the offset of the next section (64 bits) and its size.
constexpr uint8_t kEwfSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
constexpr uint64_t kEwfHeaderSize = 13;
constexpr uint64_t kEwfDescriptorSize = 76;
constexpr size_t kEwfTypeSize = 16;
constexpr size_t kEwfNextOffset = 16;
// Far more sections than a segment holds: a chain longer than this is damaged.
constexpr int kMaxEwfSections = 1 << 16;

enum class TSegmentEnd { Damaged, Next, Done, Unknown };

// How a segment file's chain of sections ends: at a "next" section (more segments follow), at the
// "done" section of the last one, or cut short (a section or the next one's offset past the end of
// the file). Unknown for files not in this format version.
TSegmentEnd EwfSegmentEnd(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TSegmentEnd::Damaged;
  struct stat st {};
  uint8_t header[kEwfHeaderSize];
  TSegmentEnd end = TSegmentEnd::Damaged;
  if (fstat(fd, &st) != 0 || pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    close(fd);
    return end;
  }
  if (std::memcmp(header, kEwfSignature, sizeof kEwfSignature) != 0) {
    close(fd);
    return TSegmentEnd::Unknown;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t offset = kEwfHeaderSize;
  for (int n = 0; n < kMaxEwfSections; ++n) {
    uint8_t descriptor[kEwfDescriptorSize];
    if (offset > size || size - offset < kEwfDescriptorSize ||
        pread(fd, descriptor, sizeof descriptor, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof descriptor))
      break;
    const std::string type(reinterpret_cast<const char*>(descriptor), strnlen(reinterpret_cast<const char*>(descriptor), kEwfTypeSize));
    if (type == "next" || type == "done") {
      end = type == "next" ? TSegmentEnd::Next : TSegmentEnd::Done;
      break;
    }
    uint64_t next = 0;
    for (int i = 7; i >= 0; --i) next = next << 8 | descriptor[kEwfNextOffset + static_cast<size_t>(i)];
    if (next <= offset || next > size) break;
    offset = next;
  }
  close(fd);
  return end;
}

// Which segment of a set whose segments do not close it is at fault: the first one cut short, or
// the one missing after the last found (whose chain ends in "next"). Empty when the files do not tell.
std::string FaultySegment(const std::vector<std::string>& segments) {
  for (const std::string& segment : segments) {
    const TSegmentEnd end = EwfSegmentEnd(segment);
    if (end == TSegmentEnd::Unknown) return {};
    if (end == TSegmentEnd::Damaged) return fmt::sprintf("segment \"%s\" is cut short or damaged", segment);
  }
  if (segments.empty() || EwfSegmentEnd(segments.back()) != TSegmentEnd::Next) return {};
  return fmt::sprintf("the segment after \"%s\" is missing", segments.back());
}

}  // namespace

bool IsEwfImage(const std::string& path) {
  libewf_error_t* error = nullptr;
  const int found = libewf_check_file_signature(path.c_str(), &error);
  kEwf.TakeError(error);
  return found == 1;
}

std::unique_ptr<TSourceReader> OpenEwfReader(const std::string& path) {
  std::vector<std::string> segments = GlobSegments(path);
  std::vector<char*> names;
  for (std::string& segment : segments) names.push_back(segment.data());
  libewf_handle_t* handle = nullptr;
  libewf_error_t* error = nullptr;
  size64_t size = 0;
  if (libewf_handle_initialize(&handle, &error) != 1 ||
      libewf_handle_open(handle, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ, &error) != 1 ||
      libewf_handle_get_media_size(handle, &size, &error) != 1) {
    const std::string cause = kEwf.TakeError(error);
    kEwf.Release(handle);
    throw ContainerOpenError(ckEwf, path, cause);
  }
  // An image whose last segment found does not close it has lost segments (or their ends).
  if (libewf_handle_segment_files_corrupted(handle, nullptr) == 1) {
    kEwf.Release(handle);
    const std::string faulty = FaultySegment(segments);
    throw ContainerOpenError(ckEwf, path,
                             fmt::sprintf("segment files are missing or damaged (%d found, the last being \"%s\")%s",
                                          static_cast<int>(segments.size()), segments.back(),
                                          faulty.empty() ? std::string() : ": " + faulty));
  }
  return TLibyalReader<libewf_handle_t, libewf_error_t>::Make(kEwf, handle, ckEwf, path, size, std::move(segments));
}

}  // namespace vantrel
