#include "tools/listed_files.h"

#include "scan/date_time.h"
#include "scan/masks.h"
#include "scan/text.h"
#include "tools/entry_text.h"

namespace vantrel {

namespace {

constexpr std::string_view kOrphanFolder = "/$OrphanFiles/";

// An entry below the library's "$OrphanFiles" moves to the lost-files folder; true when it was one.
bool MoveOrphanToLostFiles(std::string& name) {
  if (name.compare(0, kOrphanFolder.size(), kOrphanFolder) != 0) return false;
  name = std::string(kLostFilesFolder) + "/" + name.substr(kOrphanFolder.size());
  return true;
}

// An existing entry fls makes up for the file system's own structures: virtual files (mode "v" or
// "V") and exFAT's bitmap and up-case table in the root.
bool IsToolMadeEntry(const std::string& name, const std::string& mode) {
  if (!mode.empty() && (mode.front() == 'v' || mode.front() == 'V')) return true;
  return name == "/$ALLOC_BITMAP" || name == "/$UPCASE_TABLE";
}

}  // namespace

void FoundFilesFromListing(const std::vector<TListedEntry>& entries, const std::string& prefix, TScanWhere whereMode,
                           const std::vector<std::string>& masks, std::vector<TFoundFile>& found, bool listExisting) {
  const std::string normPrefix = NormalizePathFilter(prefix);
  std::vector<TFoundFile> accepted;
  for (const TListedEntry& body : entries) {
    if (body.Deleted ? body.ContentReused : !listExisting) continue;
    std::string name = body.Path;
    if (ContainsIgnoreAsciiCase(name, "(Volume Label Entry)")) continue;
    const bool orphan = MoveOrphanToLostFiles(name);
    if (IsSystemPath(name, whereMode)) continue;
    const bool deleted = body.Deleted;
    if (!deleted && IsToolMadeEntry(name, body.Mode)) continue;
    if (name.find(':') != std::string::npos) continue;
    // The name decides only where the mode does not say a regular file: README and Makefile are files.
    if (IsDirectoryMode(body.Mode) || (!orphan && !IsRegularFileMode(body.Mode) && LooksLikeFolderName(name)))
      continue;
    if (!normPrefix.empty() && !StartsWithIgnoreAsciiCase(ReplaceAll(name, "\\", "/"), normPrefix)) continue;
    if (!masks.empty() && !MatchesAnyMask(name, masks)) continue;

    TFoundFile file;
    file.Inode = body.Inode;
    file.FullPath = name;
    file.IsDeleted = deleted;
    file.FileType = body.Mode;
    file.IsDir = false;
    file.SizeBytes = body.Size;
    file.HasModDate = body.ModTime > 0 && IsUnixTimeInRange(body.ModTime);
    file.ModDateUtc = file.HasModDate ? UtcToLocal(UnixToDateTime(body.ModTime, body.ModTimeNano)) : TTimestamp{};
    // An existing file's clusters are its own.
    file.DamageText = deleted ? "Unknown" : body.Size > 0 ? "Excellent" : "Empty";
    file.DamageScore = deleted ? -1 : body.Size > 0 ? 100 : 0;
    file.NoBlockList = deleted && body.NoBlockList;
    file.FoundBy = TFoundBy::Tool;
    accepted.push_back(std::move(file));
  }
  found = std::move(accepted);
}

}  // namespace vantrel
