#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tools/process_runner.h"

namespace vantrel {

// The folder path cut at "/" (after NormalizePathFilter) into trimmed, non-empty names.
std::vector<std::string> SplitFolderPath(const std::string& folderPath);

// The last part of a listed name (after the last "/", "\" or ":"); "/" for the root.
std::string LastPathSegment(const std::string& name);

// The fls command line that lists one directory (the root when `currentInode` is blank).
std::string BuildFlsDirListCommand(const std::string& flsPath, const std::string& fsSwitch,
                                   const std::string& imgSwitch, const std::string& sourcePath,
                                   const std::string& currentInode);

// The directory inode of `folderPath` on the source, found one segment at a time with fls; empty
// for the root. Logs each step and its command. Throws "Cannot resolve folder path segment "%s"
// under "%s"." when a segment is not a folder entry of its parent, or the tool lookup's and
// runner's errors.
std::string ResolveFolderInode(TTSKRunner& runner, const std::string& toolsDir, const std::string& fsSwitch,
                               const std::string& imgSwitch, const std::function<void(const std::string&)>& log,
                               const std::string& sourcePath, const std::string& folderPath);

}  // namespace vantrel
