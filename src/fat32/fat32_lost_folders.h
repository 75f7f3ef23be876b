#pragma once

#include "fat32/fat32_volume.h"

namespace vantrel {

// Free clusters read per request by the lost-folder search.
constexpr int64_t kLostFolderReadBytes = 4 << 20;

// After the walk: reads the free clusters (not the holes of a sparse image) in large sequential
// requests and lists the deleted files of every folder cluster among them that the walk never
// reached (a folder whose own entry is gone).
// A folder's first cluster is walked as a deleted folder under the path its "." or ".." entry leads
// back to, or "/Lost folder <cluster>"; other folder clusters go on the one deleted folder whose known
// clusters end full (no end marker) when exactly one does, and are listed as "/Lost folder <cluster>"
// otherwise. A cluster that a deleted file listed so far claims as its data, by an entry written
// after every entry in the cluster, is that file's data and no folder.
// Counts the folders in context.LostFolders; a stop request skips the rest with a log line.
void FindLostFolders(TFat32ScanContext& context);

}  // namespace vantrel
