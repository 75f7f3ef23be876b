#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// Plain UTF-8 text (and HTML, XML, CSV, which are text): a first 512-byte block of text, and the
// run ends at the first byte that is not text (a control character, a NUL, invalid UTF-8). Nothing
// in text can be checked, so a run is always whole.
bool MatchesText(TBytes head);
TCarveResult WalkText(TCarveInput& input);

}  // namespace vantrel
