#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// JPEG (JFIF, EXIF): markers and segments from the start-of-image to the end-of-image marker, the
// entropy-coded data after each scan walked byte by byte; thumbnails inside APP segments are
// skipped with their segment. Baseline and progressive alike.
bool MatchesJpeg(TBytes head);
TCarveResult WalkJpeg(TCarveInput& input);

}  // namespace vantrel
