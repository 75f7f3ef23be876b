#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace vantrel {

// Raised when a source cannot be opened. For a block device the engines word the failure
// themselves from ErrorCode; for an image file the message is the file open's error, or names
// the container whose tables could not be read. The cause is ErrorCode in SourceErrorCategory.
class TSourceOpenError : public TVantrelError {
 public:
  TSourceOpenError(std::string message, bool isDevice, int errorCode)
      : TVantrelError(message, std::error_code(errorCode, SourceErrorCategory())),
        IsDevice(isDevice),
        ErrorCode(errorCode) {}
  bool IsDevice;
  int ErrorCode;
};

// The kind of file a source is read through. A plain file or device is read as it stands; every
// other kind is a container whose reader turns it into the disk or volume it holds.
enum TContainerKind { ckRaw, ckSplitRaw, ckEwf, ckVmdk, ckVhd, ckVhdx, ckQcow };

// "raw", "split raw", "E01", "VMDK", "VHD", "VHDX", "qcow2".
std::string ContainerKindText(TContainerKind kind);

// The error for a container whose tables cannot be read: "Cannot read the KIND image "PATH": CAUSE."
TSourceOpenError ContainerOpenError(TContainerKind kind, const std::string& path, const std::string& cause);

// A stretch of a file whose sectors could not be read from its source, in bytes from the file's start.
struct TUnreadableRange {
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

// One open container, read-only. Reads are positioned in the media the container holds and
// return the number of bytes read (short only at the end of the media), or -1 on an error.
class TSourceReader {
 public:
  TSourceReader(TContainerKind kind, uint64_t mediaSize, std::vector<std::string> segments)
      : FKind(kind), FMediaSize(mediaSize), FSegments(std::move(segments)) {}
  virtual ~TSourceReader() = default;
  TSourceReader(const TSourceReader&) = delete;
  TSourceReader& operator=(const TSourceReader&) = delete;

  virtual int64_t ReadSomeAt(uint64_t offset, void* buffer, size_t count) = 0;

  TContainerKind Kind() const { return FKind; }
  uint64_t MediaSize() const { return FMediaSize; }
  // The files the media is read from, the first one being the source path.
  const std::vector<std::string>& Segments() const { return FSegments; }

 private:
  TContainerKind FKind;
  uint64_t FMediaSize;
  std::vector<std::string> FSegments;
};

}  // namespace vantrel
