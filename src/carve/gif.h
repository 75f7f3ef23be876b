#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// GIF: the screen descriptor and colour table, then images and extensions as chains of data
// sub-blocks, to the trailer.
bool MatchesGif(TBytes head);
TCarveResult WalkGif(TCarveInput& input);

}  // namespace vantrel
