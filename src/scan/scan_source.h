#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os_error.h"

namespace vantrel {

// Raised when a source cannot be opened. For a block device the engines word the failure
// themselves from ErrorCode; for an image file the message is the file open's error.
class TSourceOpenError : public TVantrelError {
 public:
  TSourceOpenError(std::string message, bool isDevice, int errorCode)
      : TVantrelError(std::move(message)), IsDevice(isDevice), ErrorCode(errorCode) {}
  bool IsDevice;
  int ErrorCode;
};

// A read-only view of a block device or an image file. Every read is positioned by an absolute
// byte offset; nothing is ever written. Closing happens when the object goes away.
class TScanSource {
 public:
  ~TScanSource();
  TScanSource(const TScanSource&) = delete;
  TScanSource& operator=(const TScanSource&) = delete;

  // Reads up to `count` bytes at `offset`; returns the number read (0 at or past the end), or -1
  // on an error. Short reads are retried until the end of the source.
  int64_t ReadSomeAt(uint64_t offset, void* buffer, size_t count);
  // Reads exactly `count` bytes at `offset`; false on any error or a short read.
  bool ReadAt(uint64_t offset, void* buffer, size_t count);

  uint64_t Size() const { return FSize; }
  bool IsDevice() const { return FIsDevice; }
  const std::string& Path() const { return FPath; }

 private:
  friend std::unique_ptr<TScanSource> OpenScanSource(const std::string& sourcePath);
  TScanSource(int fd, std::string path, bool isDevice, uint64_t size);

  int FFd;
  std::string FPath;
  bool FIsDevice;
  uint64_t FSize;
};

// Whether a path names a block device (the raw volume form of a source path).
bool IsDevicePath(const std::string& path);

// Opens a source read-only; throws TSourceOpenError.
std::unique_ptr<TScanSource> OpenScanSource(const std::string& sourcePath);

}  // namespace vantrel
