/*
 * Detects and opens VMDK images through libvmdk. OpenVmdkReader opens the handle and asks for the
 * size of the parent file name to learn whether the image is a snapshot. It opens the extent data
 * files only when there is no parent, then reads the media size. Any failing step releases the
 * handle and throws a container error, and a snapshot is refused once the chain has passed.
 */
#include "source/vmdk_reader.h"

#include <libvmdk.h>

#include "source/libyal_reader.h"

namespace vantrel {

namespace {

const TLibyalApi<libvmdk_handle_t, libvmdk_error_t> kVmdk{libvmdk_handle_read_buffer_at_offset, libvmdk_handle_close,
                                                          libvmdk_handle_free, libvmdk_error_backtrace_sprint,
                                                          libvmdk_error_free};

}  // namespace

bool IsVmdkImage(const std::string& path) {
  libvmdk_error_t* error = nullptr;
  const int found = libvmdk_check_file_signature(path.c_str(), &error);
  kVmdk.TakeError(error);
  return found == 1;
}

std::unique_ptr<TSourceReader> OpenVmdkReader(const std::string& path) {
  libvmdk_handle_t* handle = nullptr;
  libvmdk_error_t* error = nullptr;
  size64_t size = 0;
  size_t parentName = 0;
  int hasParent = 0;
  if (libvmdk_handle_initialize(&handle, &error) != 1 ||
      libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1 ||
      (hasParent = libvmdk_handle_get_utf8_parent_filename_size(handle, &parentName, &error)) < 0 ||
      (hasParent == 0 && libvmdk_handle_open_extent_data_files(handle, &error) != 1) ||
      libvmdk_handle_get_media_size(handle, &size, &error) != 1) {
    const std::string cause = kVmdk.TakeError(error);
    kVmdk.Release(handle);
    throw ContainerOpenError(ckVmdk, path, cause);
  }
  // The extent files were not opened in this case, so the handle is released before any read.
  if (hasParent == 1) {
    kVmdk.Release(handle);
    throw ContainerOpenError(ckVmdk, path, "it is a snapshot that needs its parent disk, which is not read");
  }
  return TLibyalReader<libvmdk_handle_t, libvmdk_error_t>::Make(kVmdk, handle, ckVmdk, path, size, std::vector<std::string>{path});
}

}  // namespace vantrel
