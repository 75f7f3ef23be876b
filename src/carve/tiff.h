#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// TIFF and the raw photo formats built on it (CR2, NEF, ARW, DNG): every IFD (the chain, the EXIF
// and GPS IFDs, SubIFDs) walked with a visited set; the file ends at the furthest byte any IFD,
// value, strip, tile or embedded JPEG reaches. The kind comes from the header (CR2), DNGVersion
// or Make.
bool MatchesTiff(TBytes head);
TCarveResult WalkTiff(TCarveInput& input);

}  // namespace vantrel
