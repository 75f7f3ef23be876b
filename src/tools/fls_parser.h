#pragma once
#include <string>
#include <vector>

#include "scan/found_file.h"

namespace vantrel {

// Turns an `fls -r -p -m / -d` listing into the deleted files it names (replacing `found`): lines
// that are not body-format lines, system paths, streams, folders, entries outside `prefix` (when
// not empty) and names no mask matches are left out. Throws only for an invalid mask.
void ParseFlsOutput(const std::string& text, const std::string& prefix, TScanWhere whereMode,
                    const std::vector<std::string>& masks, std::vector<TFoundFile>& found);

}  // namespace vantrel
