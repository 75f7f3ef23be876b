#pragma once
#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace vantrel {

// A file this run created below the output folder, open for writing.
struct TOutputFile {
  TUniqueFd Folder;          // the folder it lies in
  TUniqueFd File;            // open for writing
  std::string Name;          // its name in Folder
  std::string RelativePath;  // "/"-separated, below the output folder
};

// The output folder of a recovery run. Everything below it is reached from the folder's own
// descriptor one level at a time, never following a symbolic link, so a folder swapped for a link
// while the run goes on leads nowhere outside. Files are only ever created new: a name that is
// taken (by an earlier run, another result of this run, or a case-insensitive file system) gets
// " (2)", " (3)", … instead, so nothing that exists is replaced.
class TOutputTree {
 public:
  // Creates `folder` with its missing parents and opens it; throws the OS error when it cannot.
  explicit TOutputTree(const std::string& folder);

  const std::string& FolderPath() const { return FFolderPath; }

  // Creates a new, empty file at `relative` ("/"-separated, already cleaned), making the folders on
  // the way. A level whose name is taken by something other than a folder (a file, a link) is
  // numbered like a file. Throws TVantrelError with the OS error when nothing can be created.
  TOutputFile CreateNew(const std::string& relative);

  // Removes a file CreateNew made; never throws.
  static void Remove(TOutputFile& file);
  // Gives a file CreateNew made the name + `suffix` (numbered when taken); throws on failure.
  static void Rename(TOutputFile& file, const std::string& suffix);

 private:
  // CreateNew for a file whose folders all exist as real folders and whose name is free; false
  // (nothing made) otherwise.
  bool CreateInExistingFolder(const std::string& relative, TOutputFile& out);

  std::string FFolderPath;
  TUniqueFd FFolder;
};

}  // namespace vantrel
