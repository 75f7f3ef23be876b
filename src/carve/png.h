#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// PNG: the signature, then chunks whose CRCs are checked, from IHDR to IEND.
bool MatchesPng(TBytes head);
TCarveResult WalkPng(TCarveInput& input);

}  // namespace vantrel
