#pragma once
#include <string>
#include <vector>

#include "scan/found_file.h"
#include "scan/scan_view.h"

namespace vantrel {

// The folder path as the results know it: "/" separators, a leading "/", no trailing "/".
// Throws TVantrelError for a network path ("\\server\share").
std::string NormalizeFolderPath(const std::string& path);

// Checks the user's choice of where to scan and turns it into an absolute source path and, for a
// folder or Recycle Bin scan, the folder path inside the volume. A disk must be a block device (a
// Recycle Bin's disk may be an image file too); nothing is opened here. False: a warning has been
// shown through `view` and the scan must not start. A folder on a network file system or on a mount without a
// block device throws TVantrelError.
bool ValidateScanSource(const TScanSelection& selection, TScanView& view, std::string& sourcePath,
                        std::string& folderPath, TScanWhere& where);

// One line of /proc/self/mountinfo.
struct TMountEntry {
  unsigned Major = 0;
  unsigned Minor = 0;
  std::string Root;        // the mounted folder inside its file system
  std::string MountPoint;  // where it is seen
  std::string FsType;
  std::string Source;
};

// Parses the text of a mountinfo file; malformed lines are left out. Octal escapes (\040) are decoded.
std::vector<TMountEntry> ParseMountInfo(const std::string& text);

// The mount that holds `path` (absolute, symlinks resolved): the longest mount point that is `path`
// or a parent of it; of equal ones the last (the one on top). Null when none.
const TMountEntry* FindMountForPath(const std::vector<TMountEntry>& mounts, const std::string& path);

// The path inside the mount's file system of `path`, which lies below the mount.
std::string PathInsideMount(const TMountEntry& mount, const std::string& path);

bool IsNetworkFileSystem(const std::string& fsType);

}  // namespace vantrel
