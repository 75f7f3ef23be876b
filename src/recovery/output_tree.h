#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace vantrel {

// A file this run created below the output folder, open for writing.
struct TOutputFile {
  // The folder it lies in, open for reading: shared by the files the run holds in that folder.
  std::shared_ptr<const TUniqueFd> Folder;
  TUniqueFd File;            // open for writing
  std::string Name;          // its name in Folder
  std::string WantedName;    // the name it is to have once complete (Name itself for CreateNew)
  std::string RelativePath;  // "/"-separated, below the output folder
};

// What a file being written is called until it is complete: "." + name + ".vantrel-part".
inline constexpr std::string_view kPartSuffix = ".vantrel-part";
// Whether `name` is such a name (also numbered, or shortened to fit).
bool IsPartName(std::string_view name);

// The output folder of a recovery run. Everything below it is reached from the folder's own
// descriptor one level at a time, never following a symbolic link, so a folder swapped for a link
// while the run goes on leads nowhere outside. Files are only ever created new: a name that is
// taken (by an earlier run, another result of this run, or a case-insensitive file system) gets
// " (2)", " (3)", … instead, so nothing that exists is replaced. A folder is opened once for all the
// files held in it at a time: while any TOutputFile of it lives, the next file there shares its
// descriptor, which was thus opened before any of them was written.
class TOutputTree {
 public:
  // Creates `folder` with its missing parents and opens it; throws TVantrelError naming the folder
  // ("The output folder … is read-only.", or why it cannot be made or opened) when it cannot.
  explicit TOutputTree(const std::string& folder);

  const std::string& FolderPath() const { return FFolderPath; }

  // Creates and removes a probe file in the output folder; throws as the constructor does when no
  // file can be created there, so that a run says so once instead of once per file.
  void CheckWritable();

  // Creates a new, empty file at `relative` ("/"-separated, already cleaned), making the folders on
  // the way. A level whose name is taken by something other than a folder (a file, a link) is
  // numbered like a file. Throws TVantrelError with the OS error when nothing can be created.
  TOutputFile CreateNew(const std::string& relative);

  // The same for a file whose content is still to come: it is made under its part name (IsPartName)
  // in the folder of `relative`, so that nothing unfinished ever stands under a final name; Publish
  // gives it that name. The first time the run reaches a folder, part names already in it (left by
  // a run that was killed) are noted for TakeLeftovers; they are left as they are.
  TOutputFile CreatePart(const std::string& relative);

  // Gives a file its wanted name + `suffix`, numbered when taken, without ever replacing what
  // another file or another process holds under that name; throws on failure.
  static void Publish(TOutputFile& file, const std::string& suffix = "");
  // Removes a file CreateNew or CreatePart made; never throws.
  static void Remove(TOutputFile& file);

  // Part names of earlier runs found since the last call, as paths below the output folder.
  std::vector<std::string> TakeLeftovers();

 private:
  // The folder of `relative` (all but its last segment), made where missing; its path as made in
  // `made`, the last segment in `name`. Throws when the folder cannot be reached or made.
  std::shared_ptr<const TUniqueFd> ReachFolder(const std::string& relative, std::string& made, std::string& name);
  // Opens the folder `folderPath` below the output folder, making the missing levels.
  TUniqueFd OpenFolder(const std::string& folderPath, std::string& made);
  // Notes the part names in `folder` (at `made`) the first time it is reached.
  void NoteLeftovers(int folder, const std::string& made);

  // A folder a live TOutputFile lies in, by the path it was asked for.
  struct TOpenFolder {
    std::string Made;
    std::weak_ptr<const TUniqueFd> Fd;
  };

  std::string FFolderPath;
  std::shared_ptr<const TUniqueFd> FFolder;
  std::map<std::string, TOpenFolder> FOpenFolders;
  size_t FPruneAt = 64;  // FOpenFolders drops the folders no file holds when it grows to this
  std::set<std::string> FSearchedFolders;
  std::vector<std::string> FLeftovers;
};

}  // namespace vantrel
