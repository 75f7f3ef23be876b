#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// BMP: the file size in the header, checked against the DIB header (known size, one plane, a
// valid bit depth) and the pixel data the image needs.
bool MatchesBmp(TBytes head);
TCarveResult WalkBmp(TCarveInput& input);

}  // namespace vantrel
