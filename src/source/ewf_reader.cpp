#include "source/ewf_reader.h"

#include <libewf.h>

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
    throw ContainerOpenError(ckEwf, path,
                             fmt::sprintf("segment files are missing or damaged (%d found, the last being \"%s\")",
                                          static_cast<int>(segments.size()), segments.back()));
  }
  return TLibyalReader<libewf_handle_t, libewf_error_t>::Make(kEwf, handle, ckEwf, path, size, std::move(segments));
}

}  // namespace vantrel
