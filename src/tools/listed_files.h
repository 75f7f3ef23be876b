#pragma once
#include <string>
#include <vector>

#include "scan/found_file.h"
#include "tools/reader_listing.h"

namespace vantrel {

// The top folder of deleted files whose folder is gone: the library lists them under
// "$OrphanFiles", with the name each still has or one it makes up ("OrphanFile-1234").
inline constexpr const char* kLostFilesFolder = "/Lost files";

// The deleted files of a listing (replacing `found`): names still in use, names whose metadata
// another file took over, volume labels, system paths, streams, folders, entries outside `prefix`
// (when not empty) and names no mask matches are left out. Entries under "/$OrphanFiles" are listed
// under kLostFilesFolder with the path below it kept; whether one is a folder is told by its mode
// alone, since the library makes up names without an extension for them. Throws only for an
// invalid mask. `listExisting`: the listing holds every name (AllNamesRequest), and the files in use
// are kept too, with status Existing; the entries the library makes up for the file system's own
// structures (virtual files such as "$MBR" and "$FAT1", exFAT's "$ALLOC_BITMAP" and "$UPCASE_TABLE")
// are not files of the user.
void FoundFilesFromListing(const std::vector<TListedEntry>& entries, const std::string& prefix, TScanWhere whereMode,
                           const std::vector<std::string>& masks, std::vector<TFoundFile>& found,
                           bool listExisting = false);

}  // namespace vantrel
