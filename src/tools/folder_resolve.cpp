#include "tools/folder_resolve.h"

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/text.h"
#include "tools/embedded_extract.h"
#include "tools/body_format.h"
#include "tools/command_line.h"

namespace vantrel {

std::vector<std::string> SplitFolderPath(const std::string& folderPath) {
  std::vector<std::string> segments;
  std::string path = NormalizePathFilter(folderPath);
  if (path.empty() || path == "/") return segments;
  while (path.size() >= 2 && path.front() == '/') path.erase(path.begin());
  size_t start = 0;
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
  size_t sep = text.find_last_of("/:");
  return sep == std::string::npos ? text : text.substr(sep + 1);
}

std::string BuildFlsDirListCommand(const std::string& flsPath, const std::string& fsSwitch,
                                   const std::string& imgSwitch, const std::string& sourcePath,
                                   const std::string& currentInode) {
  std::string command = QuoteCommandArg(flsPath) + fsSwitch + imgSwitch + " -p -m / " + QuoteCommandArg(sourcePath);
  std::string inode = TrimControl(currentInode);
  if (!inode.empty()) command += " " + inode;
  return command;
}

std::string ResolveFolderInode(TTSKRunner& runner, const std::string& toolsDir, const std::string& fsSwitch,
                               const std::string& imgSwitch, const std::function<void(const std::string&)>& log,
                               const std::string& sourcePath, const std::string& folderPath) {
  const std::vector<std::string> segments = SplitFolderPath(folderPath);
  std::string current;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    std::string command = BuildFlsDirListCommand(ResolveToolPath(toolsDir, kFlsFileName), fsSwitch, imgSwitch,
                                                 sourcePath, current);
    log(fmt::sprintf("Resolving path inode: step %d/%d (%s) ...", static_cast<int>(i + 1),
                     static_cast<int>(segments.size()), segment));
    log("> " + command);
    std::string text = runner.RunCaptureText(command);

    bool matched = false;
    size_t start = 0;
    while (!matched && start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = ReplaceAll(text.substr(start, end - start), "\r", "");
      start = end + 1;
      std::string trimmed = TrimControl(line);
      if (trimmed.empty() || trimmed.find('|') == std::string::npos) continue;
      TBodyLine body;
      if (!ReadBodyLine(trimmed, body)) continue;
      if (ContainsIgnoreAsciiCase(body.Name, "(Volume Label Entry)")) continue;
      std::string last = LastPathSegment(body.Name);
      if (last.empty() || !EqualsIgnoreAsciiCase(last, segment)) continue;
      if (!IsDirectoryMode(body.Mode) && !LooksLikeFolderName(body.Name)) continue;
      current = TrimControl(body.Inode);
      matched = true;
    }
    if (!matched) {
      throw TVantrelError(fmt::sprintf("Cannot resolve folder path segment \"%s\" under \"%s\".", segment, folderPath));
    }
  }
  return TrimControl(current);
}

}  // namespace vantrel
