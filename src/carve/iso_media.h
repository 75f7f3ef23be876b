#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// ISO base media files (MP4, MOV, 3GP, M4A, HEIC/HEIF): the top-level boxes from ftyp on, each of
// a known type and inside the input, until the next bytes are no top-level box. The major brand
// gives the kind; a movie needs its moov and media, an image its meta.
bool MatchesIsoMedia(TBytes head);  // movies and sound
bool MatchesHeif(TBytes head);      // still images
TCarveResult WalkIsoMedia(TCarveInput& input);

}  // namespace vantrel
