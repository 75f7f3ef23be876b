#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "deep/volume_search.h"
#include "scan/byte_reader.h"
#include "scan/found_file.h"
#include "scan/fs_detect.h"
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

// Everything about a scan but its results: enough to show them again and to recover from them.
struct TSavedScanInfo {
  TSourceIdentity Source;
  bool Deep = false;
  bool Stopped = false;  // Stop ended the scan: the results are incomplete
  TScanWhere Where = swDisk;
  std::string FolderPath;
  std::vector<std::string> Masks;
  TFileSystemKind FileSystem = fsNone;
  std::vector<TFoundVolume> Volumes;  // a deep scan's; results name them by TFoundFile::Volume
};

struct TSavedScan {
  TSavedScanInfo Info;
  std::vector<TFoundFile> Found;
};

// The saved-scan document (JSON, one result a line), handed to `sink` a piece at a time so that a
// large scan is never held twice in memory.
void WriteSavedScan(const TSavedScanInfo& info, const std::vector<TFoundFile>& found,
                    const std::function<void(std::string_view)>& sink);

// The scan a document holds; throws TVantrelError (ekBadSavedScan) saying what is wrong with it:
// not JSON, cut short, another program's file, a newer format, or a field out of place.
TSavedScan ParseSavedScan(std::string_view text);

// WriteSavedScan into a new file beside `path` that then replaces it, so that an existing file is
// either kept or fully replaced. Throws with a message naming the file.
void WriteSavedScanFile(const std::string& path, const TSavedScanInfo& info, const std::vector<TFoundFile>& found);
// ParseSavedScan of a file; the message of what it throws names the file.
TSavedScan ReadSavedScanFile(const std::string& path);

}  // namespace vantrel
