#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/source_reader.h"
#include "source/uncached_file.h"

namespace vantrel {

// The part of a source that is scanned: a whole source by default, or one partition of a disk.
struct TSourceWindow {
  uint64_t Offset = 0;
  uint64_t Length = 0;  // 0 = to the end of the source
  uint32_t SectorSize = 512;
};

// A read-only view of a block device or an image file, or of a window of one. Every read is
// positioned by a byte offset from the window's start and never goes past its end; nothing is
// ever written. An image in a container (E01, VMDK, VHD/VHDX, qcow2, split raw) is read through
// its reader, so the view is of the disk or volume it holds; a raw file or device is read with
// pread directly. Closing happens when the object goes away.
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
  // As ReadAt, but past the page cache and without readahead (O_DIRECT, else a second handle with
  // readahead off), so that around a bad sector only the sectors asked for are read.
  bool ReadUncachedAt(uint64_t offset, void* buffer, size_t count);

  // The next stretch at or after `offset` that may hold data, as [begin, end): the holes of a sparse
  // image read as zeros and lie outside it. A device, or a file system that cannot tell, gives
  // [offset, Size()); nothing left gives begin = end = Size().
  void NextDataExtent(uint64_t offset, uint64_t& begin, uint64_t& end) const;

  uint64_t Size() const { return FSize; }
  bool IsDevice() const { return FIsDevice; }
  const std::string& Path() const { return FPath; }
  TContainerKind Container() const { return FReader ? FReader->Kind() : ckRaw; }
  // The size of the whole media (all of a container's disk, not only the window).
  uint64_t MediaSize() const { return FMediaSize; }
  // The files read: the source path, and for a container every segment beside it.
  std::vector<std::string> Segments() const { return FReader ? FReader->Segments() : std::vector<std::string>{FPath}; }

 private:
  friend std::unique_ptr<TScanSource> OpenScanSource(const std::string& sourcePath, const TSourceWindow& window);
  TScanSource(int fd, std::unique_ptr<TSourceReader> reader, std::string path, bool isDevice, uint64_t base,
              uint64_t size, uint64_t mediaSize);

  int FFd;  // -1 when a container reader reads the source
  std::unique_ptr<TSourceReader> FReader;
  std::unique_ptr<TUncachedFile> FUncached;
  uint64_t FBase;
  std::string FPath;
  bool FIsDevice;
  uint64_t FSize;
  uint64_t FMediaSize;
};

// Whether a boot sector's sector size is given wrongly for the source it is on: its sector count
// fills the source (more than half of it) in 512-byte sectors but does not fit it in sectors of
// `bytesPerSector`. A volume on a 4Kn disk fits either way; an image cut short fits neither way, or
// holds under half of the volume in 512-byte sectors.
bool SectorSizeContradictsSource(uint64_t totalSectors, uint64_t bytesPerSector, uint64_t sourceSize);

// "image", "device" or "partition": what a source's size is the size of, for messages.
std::string SourceKindWord(const TScanSource& source);

// Whether a path names a block device (the raw volume form of a source path).
bool IsDevicePath(const std::string& path);

// Opens a source (or the given window of it) read-only, through its container when its content
// names one; throws TSourceOpenError, also for a container whose tables cannot be read and for a
// window that does not lie inside the source.
std::unique_ptr<TScanSource> OpenScanSource(const std::string& sourcePath, const TSourceWindow& window = {});

}  // namespace vantrel
