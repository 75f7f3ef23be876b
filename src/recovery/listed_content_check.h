#pragma once
#include <span>
#include <vector>

#include "carve/carve_format.h"
#include "recovery/recovery_reader.h"
#include "scan/found_file.h"

namespace vantrel {

// Whether CheckListedContent would read `file`: a deleted file graded "Unknown" of up to
// kContentCheckMaxBytes whose name says a type a walker knows, and that the listing did not mark as
// having no block list.
bool NeedsContentCheck(const TFoundFile& file);

// Grades the deleted files a listing through the reader child gave (condition "Unknown": the
// library guessed their layout) by their content, read through `reader` as recovery would read
// them: each file NeedsContentCheck names is walked, and becomes "Excellent (content checked)" when
// its structure is whole and "Damaged (content does not match its type)" when it breaks. Files the
// listing or the read found without a block list, with unreadable sectors, or that cannot be read
// keep their condition; a reader that breaks ends the check there.
void CheckListedContent(TRecoveryReader& reader, std::vector<TFoundFile>& found,
                        std::span<const TCarveFormat> formats = CarveFormats());

}  // namespace vantrel
