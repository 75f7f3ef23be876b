#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// RAR (versions 1.5 to 4 and 5): block headers, each CRC checked, with the data they announce
// skipped, to the end-of-archive block.
bool MatchesRar(TBytes head);
TCarveResult WalkRar(TCarveInput& input);

}  // namespace vantrel
