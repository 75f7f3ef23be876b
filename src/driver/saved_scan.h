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
#include "driver/source_identity.h"
#include "scan/scan_source.h"

namespace vantrel {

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
