#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// 7z: the start header (its CRC checked) gives where the next header lies and how long it is; the
// archive ends after it, and its CRC is checked too.
bool MatchesSevenZip(TBytes head);
TCarveResult WalkSevenZip(TCarveInput& input);

}  // namespace vantrel
