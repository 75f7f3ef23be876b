#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// FLAC: the metadata blocks from STREAMINFO on, then every audio frame decoded far enough to find
// its end (header CRC-8, subframes, frame CRC-16) until the stream's sample count is reached.
bool MatchesFlac(TBytes head);
TCarveResult WalkFlac(TCarveInput& input);

}  // namespace vantrel
