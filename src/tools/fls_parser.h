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
// `listExisting`: the listing is of `fls -r -p -m /` (no -d), and its existing files are kept too,
// with status Existing; the entries fls makes up for the file system's own structures ("$MBR",
// "$FAT1", "$OrphanFiles", exFAT's "$ALLOC_BITMAP" and "$UPCASE_TABLE") are not files of the user.
void ParseFlsOutput(const std::string& text, const std::string& prefix, TScanWhere whereMode,
                    const std::vector<std::string>& masks, std::vector<TFoundFile>& found,
                    bool listExisting = false);

}  // namespace vantrel
