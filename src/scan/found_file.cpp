/*
 * Maps selector item indexes to TScanWhere values and TFoundBy values to their text.
 */
#include "scan/found_file.h"

namespace vantrel {

TScanWhere GetWhereMode(int itemIndex) {
  switch (itemIndex) {
    case 1: return swDiskImage;
    case 2: return swFolder;
    case 3: return swRecycleBin;
    default: return swDisk;
  }
}

const char* FoundByText(TFoundBy foundBy) {
  switch (foundBy) {
    case TFoundBy::Mft: return "mft";
    case TFoundBy::LeftoverRecord: return "leftover-record";
    case TFoundBy::Directory: return "directory";
    case TFoundBy::Carved: return "carved";
    case TFoundBy::Tool: return "tool";
  }
  // Reached only by a value outside the enumerators, which reads as "tool".
  return "tool";
}

}  // namespace vantrel
