#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// RIFF files (WebP, AVI, WAV): the RIFF size, checked by walking the chunks inside it; an AVI's
// further RIFF AVIX parts (files past 1 GiB) follow it.
bool MatchesRiff(TBytes head);
TCarveResult WalkRiff(TCarveInput& input);

}  // namespace vantrel
