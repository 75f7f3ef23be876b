#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// A second, read-only handle to a raw image file or block device that reads past the page cache and
// without read-ahead (O_DIRECT, else readahead advised off). Around a bad sector a cached read fails
// for the whole read-ahead window; this one fails only for the sectors asked for. Opened at the
// first read; closed when the object goes away.
class TUncachedFile {
 public:
  TUncachedFile(std::string path, bool isDevice) : FPath(std::move(path)), FIsDevice(isDevice) {}
  ~TUncachedFile();
  TUncachedFile(const TUncachedFile&) = delete;
  TUncachedFile& operator=(const TUncachedFile&) = delete;

  // Reads exactly `count` bytes at the byte offset `at` of the file; false on any error or a short read.
  bool ReadAt(uint64_t at, void* buffer, size_t count);

 private:
  std::string FPath;
  bool FIsDevice;
  int FFd = -1;
  bool FDirect = false;
};

}  // namespace vantrel
