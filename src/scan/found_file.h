#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scan/date_time.h"

namespace vantrel {

// One deleted file an engine reported.
struct TFoundFile {
  std::string Inode;     // the engine's address of the file, handed to icat unchanged
  std::string FullPath;  // "/"-separated path inside the volume
  bool IsDeleted = false;
  std::string FileType;
  bool IsDir = false;
  int64_t SizeBytes = 0;
  TDateTime ModDateUtc = 0;
  bool HasModDate = false;
  std::string DamageText;
  int32_t DamageScore = 0;
};

// Where to scan; the values are the item indexes of the "Where to Scan" selector.
enum TScanWhere : int { swDisk = 0, swDiskImage = 1, swFolder = 2, swRecycleBin = 3 };

// The kind of source for an item index of the selector; any index other than 1 to 3 is a disk.
TScanWhere GetWhereMode(int itemIndex);

}  // namespace vantrel
