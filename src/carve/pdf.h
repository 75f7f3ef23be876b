#pragma once
#include "carve/carve_format.h"

namespace vantrel {

// PDF: from the header to the last %%EOF, incremental updates included (an update continues with
// objects, a cross-reference section or a comment after an %%EOF); the last startxref must point at
// a cross-reference section or stream inside the file.
bool MatchesPdf(TBytes head);
TCarveResult WalkPdf(TCarveInput& input);

}  // namespace vantrel
