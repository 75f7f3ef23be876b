#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// gzip: each member's header, its deflate stream inflated to its end, and the trailer's CRC and
// size compared with what it inflated to; members that follow directly are part of the file.
bool MatchesGzip(TBytes head);
TCarveResult WalkGzip(TCarveInput& input);

}  // namespace vantrel
