#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scan/date_time.h"
#include "scan/shared_text.h"

namespace vantrel {

// How a result was found: in the file system's own metadata (the MFT of the volume), in an MFT
// record the current file system no longer holds, in a directory entry, by its content, or by the
// tool route.
enum class TFoundBy : uint8_t { Mft, LeftoverRecord, Directory, Carved, Tool };

// "mft", "leftover-record", "directory", "carved", "tool".
const char* FoundByText(TFoundBy foundBy);

// "Deleted" or "Existing".
inline const char* StatusText(bool isDeleted) { return isDeleted ? "Deleted" : "Existing"; }

// One deleted file an engine reported.
struct TFoundFile {
  // A large scan holds one of these per deleted file, so every byte counts: the texts shared by many
  // files are stored once, and the small fields are packed at the end.
  std::string Inode;     // the engine's address of the file, handed to the reader child unchanged
  std::string FullPath;  // "/"-separated path inside the volume
  TSharedText FileType;
  TSharedText DamageText;
  int64_t SizeBytes = 0;
  TTimestamp ModDateUtc{};
  int32_t DamageScore = 0;
  bool IsDeleted = false;
  bool IsDir = false;
  bool HasModDate = false;
  // A deleted file the listing says the file system kept no block list for: a read gives only
  // zeros. Not kept in saved scans; only the content check after the listing asks it.
  bool NoBlockList = false;
  TFoundBy FoundBy = TFoundBy::Mft;
  // 0: a file of the source the request names; N: a file of the N-th volume a deep scan found.
  uint16_t Volume = 0;
};

// Where to scan; the values are the item indexes of the "Where to Scan" selector.
enum TScanWhere : int { swDisk = 0, swDiskImage = 1, swFolder = 2, swRecycleBin = 3 };

// The kind of source for an item index of the selector; any index other than 1 to 3 is a disk.
TScanWhere GetWhereMode(int itemIndex);

// The words both programs' command lines take for the "Where to Scan" items (by TScanWhere) and the
// "What to Search" items (by item index).
inline const std::vector<std::string> kWhereWords = {"disk", "image", "folder", "recycle-bin"};
inline const std::vector<std::string> kWhatWords = {"all", "documents", "images", "music", "videos"};

}  // namespace vantrel
