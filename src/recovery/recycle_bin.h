#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "scan/date_time.h"
#include "scan/scan_target.h"

namespace vantrel {

class TTSKRunner;

// The parsed content of one "$I" metadata entry of a Recycle Bin.
struct TRecycleMeta {
  std::string OriginalPath;  // as stored: drive letter and backslashes included
  TTimestamp DeletedUtc{};
  bool HasDeletedTime = false;
  int64_t OriginalSize = 0;
  bool HasSize = false;
  std::string IInode;  // Inode of the "$I" entry this was read from
};

// Pairing key and kind of a Recycle Bin entry. Kind is "$I", "$R" or empty; the key is empty with an
// empty kind. "$Recycle.Bin/S-1-5-21-7/$IK2A7QF.docx" gives "$recycle.bin/s-1-5-21-7/k2a7qf.docx", "$I".
struct TRecycleName {
  std::string Key;
  std::string Kind;
};
TRecycleName SplitRecycleName(const std::string& path);

// Version 1 and 2 "$I" layouts. False for fewer than 24 bytes or an empty path; never reads past
// the span.
bool ParseRecycleMeta(std::span<const uint8_t> bytes, TRecycleMeta& meta);

// Reads every "$I" entry of `found` into memory through the reader child started on `target`, then
// moves each paired "$R" entry to its original path, size and deletion time and drops the "$I"
// entries. A failing entry is logged and costs only itself.
void EnrichRecycleBinResults(const TScanTarget& target, std::vector<TFoundFile>& found, TTSKRunner& runner,
                             const std::function<void(const std::string&)>& log);

}  // namespace vantrel
