/*
 * Finds the directory inode of a folder path on the source by walking it from the root, one name
 * at a time. SplitFolderPath cuts the path into names. For each name, ResolveFolderInode asks a
 * fresh reader child for the names in use in the current folder and picks the first entry that is
 * a folder and whose LastPathSegment equals the name, ignoring ASCII case. It then descends into
 * that entry's inode, so a path of n names costs n reader runs.
 */
#include "tools/folder_resolve.h"

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/text.h"
#include "tools/entry_text.h"
#include "tools/reader_listing.h"
#include "tools/reader_program.h"

namespace vantrel {

std::vector<std::string> SplitFolderPath(const std::string& folderPath) {
  std::vector<std::string> segments;
  std::string path = NormalizePathFilter(folderPath);
  if (path.empty() || path == "/") return segments;
  while (path.size() >= 2 && path.front() == '/') path.erase(path.begin());
  size_t start = 0;
  // The loop runs while start <= size so the piece after the last slash is taken too; the empty
  // pieces that "a//b" or a trailing slash give are skipped.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string piece = TrimControl(std::string_view(path).substr(start, slash - start));
    if (!piece.empty()) segments.push_back(std::move(piece));
    start = slash + 1;
  }
  return segments;
}

std::string LastPathSegment(const std::string& name) {
  std::string text = TrimControl(name);
  if (text.empty()) return text;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.size() >= 2 && text.back() == '/') text.pop_back();
  if (text == "/") return text;
  // ':' separates too, so "/a/b:c" gives "c".
  size_t sep = text.find_last_of("/:");
  return sep == std::string::npos ? text : text.substr(sep + 1);
}

std::string ResolveFolderInode(TTSKRunner& runner, const std::vector<std::string>& readerArgs,
                               const std::function<void(const std::string&)>& log, const std::string& folderPath) {
  const std::vector<std::string> segments = SplitFolderPath(folderPath);
  std::string current;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    // An empty `current` lists the root; after that, the folder of the inode just matched.
    const std::string request = FolderNamesRequest(current);
    log(fmt::sprintf("Resolving path inode: step %d/%d (%s) ...", static_cast<int>(i + 1),
                     static_cast<int>(segments.size()), segment));
    log("> " + ArgumentsText(readerArgs) + " <<< " + request);
    const TListing listing = ListWithReader(runner, readerArgs, request);
    bool matched = false;
    for (const TListedEntry& entry : listing.Entries) {
      // Deleted names and volume labels are never folders to descend into.
      if (entry.Deleted || ContainsIgnoreAsciiCase(entry.Path, "(Volume Label Entry)")) continue;
      const std::string last = LastPathSegment(entry.Path);
      if (last.empty() || !EqualsIgnoreAsciiCase(last, segment)) continue;
      // A name counts as a folder by its mode or, failing that, by how the name looks.
      if (!IsDirectoryMode(entry.Mode) && !LooksLikeFolderName(entry.Path)) continue;
      current = entry.Inode;
      matched = true;
      break;
    }
    if (!matched) {
      std::string message = fmt::sprintf("Cannot resolve folder path segment \"%s\" under \"%s\".", segment, folderPath);
      // The reader's reason is added when the listing of the parent broke off, so a missing folder
      // can be told from a failed listing.
      if (!listing.Error.empty()) message += " " + listing.Error;
      throw TVantrelError(message, std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }
  return current;
}

}  // namespace vantrel
