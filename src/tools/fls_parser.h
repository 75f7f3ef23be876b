#pragma once
#include <string>
#include <vector>

#include "scan/found_file.h"

namespace vantrel {

// The top folder of deleted files whose folder is gone: fls lists them under "$OrphanFiles", with
// the name it still has or one it makes up ("OrphanFile-1234").
inline constexpr const char* kLostFilesFolder = "/Lost files";

// Turns an `fls -r -p -m / -d` listing into the deleted files it names (replacing `found`): lines
// that are not body-format lines, system paths, streams, folders, entries outside `prefix` (when
// not empty) and names no mask matches are left out. Entries under "/$OrphanFiles" are listed
// under kLostFilesFolder with the path below it kept; whether one is a folder is told by its mode
// alone, since fls makes up names without an extension for them. Throws only for an invalid mask.
void ParseFlsOutput(const std::string& text, const std::string& prefix, TScanWhere whereMode,
                    const std::vector<std::string>& masks, std::vector<TFoundFile>& found);

}  // namespace vantrel
