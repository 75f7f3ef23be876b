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

}  // namespace vantrel
