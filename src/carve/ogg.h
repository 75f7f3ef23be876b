#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// Ogg: pages (each CRC checked) from the first stream's beginning until every stream begun has
// ended; a chained stream that begins right after continues the file.
bool MatchesOgg(TBytes head);
TCarveResult WalkOgg(TCarveInput& input);

}  // namespace vantrel
