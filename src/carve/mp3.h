#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// MP3: an optional ID3v2 tag, then MPEG audio layer III frames, each header consistent with the
// first, then an optional ID3v1 tag.
bool MatchesMp3(TBytes head);
TCarveResult WalkMp3(TCarveInput& input);

}  // namespace vantrel
