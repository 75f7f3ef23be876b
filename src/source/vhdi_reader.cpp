/*
 * Detects and opens VHD and VHDX images through libvhdi and wraps an open file in TLibyalReader.
 * VhdiImageKind relies on libvhdi's signature check and then reads the first eight bytes itself to
 * tell VHDX from VHD. OpenVhdiReader opens the file and reads its file type, disk type and media
 * size in one chain. Any failing step releases the file and throws a container error, and a
 * differencing disk is refused before a reader is made.
 */
#include "source/vhdi_reader.h"

#include <fcntl.h>
#include <libvhdi.h>
#include <unistd.h>

#include <array>

#include "source/libyal_reader.h"

namespace vantrel {

namespace {

// Groups the libvhdi read, close, free and error functions that the generic libyal reader calls.
const TLibyalApi<libvhdi_file_t, libvhdi_error_t> kVhdi{libvhdi_file_read_buffer_at_offset, libvhdi_file_close,
                                                        libvhdi_file_free, libvhdi_error_backtrace_sprint, libvhdi_error_free};

}  // namespace

TContainerKind VhdiImageKind(const std::string& path) {
  libvhdi_error_t* error = nullptr;
  const int found = libvhdi_check_file_signature(path.c_str(), &error);
  // The error text is taken and dropped; the check's return value alone decides.
  kVhdi.TakeError(error);
  if (found != 1) return ckRaw;
  std::array<char, 8> start{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // When the file cannot be opened or read here, the kind falls to ckVhd, because the signature
  // check has already passed.
  const bool read = fd >= 0 && pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size());
  if (fd >= 0) close(fd);
  return read && std::string(start.data(), start.size()) == "vhdxfile" ? ckVhdx : ckVhd;
}

std::unique_ptr<TSourceReader> OpenVhdiReader(const std::string& path) {
  libvhdi_file_t* file = nullptr;
  libvhdi_error_t* error = nullptr;
  size64_t size = 0;
  int fileType = LIBVHDI_FILE_TYPE_UNKNOWN;
  uint32_t diskType = 0;
  if (libvhdi_file_initialize(&file, &error) != 1 || libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1 ||
      libvhdi_file_get_file_type(file, &fileType, &error) != 1 ||
      libvhdi_file_get_disk_type(file, &diskType, &error) != 1 ||
      libvhdi_file_get_media_size(file, &size, &error) != 1) {
    const std::string cause = kVhdi.TakeError(error);
    kVhdi.Release(file);
    // The chain may fail before the file type is known, so the kind named in the message comes
    // from the file's own first bytes.
    throw ContainerOpenError(VhdiImageKind(path) == ckVhdx ? ckVhdx : ckVhd, path, cause);
  }
  const TContainerKind kind = fileType == LIBVHDI_FILE_TYPE_VHDX ? ckVhdx : ckVhd;
  // A differencing disk opens without error, so it is refused here, after the chain has succeeded.
  if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
    kVhdi.Release(file);
    throw ContainerOpenError(kind, path, "it is a differencing image that needs its parent, which is not read");
  }
  return TLibyalReader<libvhdi_file_t, libvhdi_error_t>::Make(kVhdi, file, kind, path, size, std::vector<std::string>{path});
}

}  // namespace vantrel
