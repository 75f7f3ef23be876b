#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// The ZIP family: local entries (each deflated entry inflated and its CRC checked) up to the end of
// the central directory, whose counts and offsets must agree with them. The names inside refine
// the kind: docx, xlsx, pptx, odt, ods, epub, jar, apk, else zip.
bool MatchesZip(TBytes head);
TCarveResult WalkZip(TCarveInput& input);

}  // namespace vantrel
