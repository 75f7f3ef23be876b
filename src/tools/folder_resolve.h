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

// The directory inode of `folderPath` on the source, found one segment at a time by listing each
// folder with the reader child started with `readerArgs` (ReaderArguments); empty for the root.
// Logs each step. Throws "Cannot resolve folder path segment "%s" under "%s"." when a segment is
// not a folder entry of its parent, with the reader's reason when it could not list the parent, or
// the runner's error.
std::string ResolveFolderInode(TTSKRunner& runner, const std::vector<std::string>& readerArgs,
                               const std::function<void(const std::string&)>& log, const std::string& folderPath);

}  // namespace vantrel
