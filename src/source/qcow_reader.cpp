#include "source/qcow_reader.h"

#include <libqcow.h>

#include "source/libyal_reader.h"

namespace vantrel {

namespace {

const TLibyalApi<libqcow_file_t, libqcow_error_t> kQcow{libqcow_file_read_buffer_at_offset, libqcow_file_close,
                                                        libqcow_file_free, libqcow_error_backtrace_sprint, libqcow_error_free};

}  // namespace

bool IsQcowImage(const std::string& path) {
  libqcow_error_t* error = nullptr;
  const int found = libqcow_check_file_signature(path.c_str(), &error);
  kQcow.TakeError(error);
  return found == 1;
}

std::unique_ptr<TSourceReader> OpenQcowReader(const std::string& path) {
  libqcow_file_t* file = nullptr;
  libqcow_error_t* error = nullptr;
  size64_t size = 0;
  size_t backingName = 0;
  int hasBacking = 0;
  if (libqcow_file_initialize(&file, &error) != 1 || libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1 ||
      (hasBacking = libqcow_file_get_utf8_backing_filename_size(file, &backingName, &error)) < 0 ||
      libqcow_file_get_media_size(file, &size, &error) != 1) {
    const std::string cause = kQcow.TakeError(error);
    kQcow.Release(file);
    throw ContainerOpenError(ckQcow, path, cause);
  }
  if (hasBacking == 1) {
    kQcow.Release(file);
    throw ContainerOpenError(ckQcow, path, "it is an overlay that needs its backing file, which is not read");
  }
  return TLibyalReader<libqcow_file_t, libqcow_error_t>::Make(kQcow, file, ckQcow, path, size, std::vector<std::string>{path});
}

}  // namespace vantrel
