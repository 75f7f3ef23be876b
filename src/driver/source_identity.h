#pragma once
#include <cstdint>
#include <string>

#include "scan/byte_reader.h"
#include "scan/scan_source.h"

namespace vantrel {

// What tells the volume a scan read from any other: recovering from a saved scan reads it again from
// the source and refuses when it differs, since the results' addresses mean nothing elsewhere.
struct TSourceIdentity {
  std::string Path;
  uint64_t Size = 0;            // the whole source (all of a container's disk)
  TSourceWindow Window;         // the partition scanned, or the whole source
  std::string FileSystemSerial;  // of the file system at the window's start; "" when none is known
  std::string FirstMiBSha256;   // lower-case hex, of the window's first MiB (all of it when smaller)
};

// Reads the identity of `window` of the source at `path`; throws the source's open or read error.
TSourceIdentity ReadSourceIdentity(const std::string& path, const TSourceWindow& window);

// The serial number of the file system whose first bytes these are (NTFS, FAT, exFAT, ext2/3/4), as
// its own tools show it; "" for anything else.
std::string FileSystemSerialText(TBytes volumeStart);

// "" when `now` is the volume `saved` describes; else what differs, e.g. "its first MiB differs".
std::string SourceIdentityDifference(const TSourceIdentity& saved, const TSourceIdentity& now);

}  // namespace vantrel
