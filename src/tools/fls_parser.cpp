#include "tools/fls_parser.h"

#include "scan/date_time.h"
#include "scan/masks.h"
#include "scan/text.h"
#include "tools/body_format.h"

namespace vantrel {

namespace {

void EraseFirstIgnoreAsciiCase(std::string& text, std::string_view part) {
  std::string lower = AsciiLower(text);
  size_t at = lower.find(AsciiLower(part));
  if (at != std::string::npos) text.erase(at, part.size());
}

constexpr std::string_view kOrphanFolder = "/$OrphanFiles/";

// An entry below fls's "$OrphanFiles" moves to the lost-files folder; true when it was one.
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

void ParseFlsOutput(const std::string& text, const std::string& prefix, TScanWhere whereMode,
                    const std::vector<std::string>& masks, std::vector<TFoundFile>& found, bool listExisting) {
  const std::string normPrefix = NormalizePathFilter(prefix);
  std::vector<TFoundFile> accepted;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = ReplaceAll(text.substr(start, end - start), "\r", "");
    start = end + 1;

    line = TrimControl(line);
    if (line.empty() || line.find('|') == std::string::npos) continue;
    TBodyLine body;
    if (!ReadBodyLine(line, body)) continue;
    std::string name = body.Name;
    if (ContainsIgnoreAsciiCase(name, "(Volume Label Entry)") || ContainsIgnoreAsciiCase(name, "($FILE_NAME)")) {
      continue;
    }
    const bool orphan = MoveOrphanToLostFiles(name);
    if (IsSystemPath(name, whereMode)) continue;
    const bool deleted = ContainsIgnoreAsciiCase(name, "(deleted)");
    if (!deleted && (!listExisting || IsToolMadeEntry(name, body.Mode))) continue;
    EraseFirstIgnoreAsciiCase(name, " (deleted)");
    EraseFirstIgnoreAsciiCase(name, "(deleted)");
    name = TrimControl(name);
    if (name.find(':') != std::string::npos) continue;
    // The name decides only where the mode does not say a regular file: README and Makefile are files.
    if (IsDirectoryMode(body.Mode) || (!orphan && !IsRegularFileMode(body.Mode) && LooksLikeFolderName(name)))
      continue;
    if (!normPrefix.empty() && !StartsWithIgnoreAsciiCase(ReplaceAll(name, "\\", "/"), normPrefix)) continue;
    if (!masks.empty() && !MatchesAnyMask(name, masks)) continue;

    TFoundFile file;
    file.Inode = TrimControl(body.Inode);
    file.FullPath = name;
    file.IsDeleted = deleted;
    file.FileType = body.Mode;
    file.IsDir = false;
    file.SizeBytes = body.Size;
    file.HasModDate = body.ModTime > 0;
    file.ModDateUtc = file.HasModDate ? UtcToLocal(UnixToDateTime(body.ModTime)) : 0;
    // An existing file's clusters are its own.
    file.DamageText = deleted ? "Unknown" : body.Size > 0 ? "Excellent" : "Empty";
    file.DamageScore = deleted ? -1 : body.Size > 0 ? 100 : 0;
    file.FoundBy = TFoundBy::Tool;
    accepted.push_back(std::move(file));
  }
  found = std::move(accepted);
}

}  // namespace vantrel
