#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace vantrel::test {

// Why this machine cannot serve an image with bad sectors (root, /dev/fuse, a loop device,
// python3-fusepy, losetup), or empty when it can.
std::string FailingDiskMissingRequirement();

// An image served read-only through a FUSE file (tests/fixtures/ntfs/eio_file.py) that fails every
// read touching one of the given 512-byte sectors with EIO, and a read-only loop device on it: a
// disk with bad sectors. All undone at the end.
class TFailingDisk {
 public:
  TFailingDisk(const std::string& image, const std::vector<uint64_t>& badSectors);
  ~TFailingDisk();
  TFailingDisk(const TFailingDisk&) = delete;
  TFailingDisk& operator=(const TFailingDisk&) = delete;
  // The loop device; empty when it could not be set up.
  const std::string& Device() const { return FDevice; }
  // The FUSE file the loop device sits on: the same bad sectors, read as an image file.
  std::string File() const { return FMount + "/disk.img"; }

 private:
  TTempDir FDir;
  std::string FMount;
  std::string FPid;
  std::string FDevice;
};

}  // namespace vantrel::test
