#include "recovery/file_recovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/text.h"
#include "source/container.h"
#include "tools/UEmbeddedExtract.h"
#include "tools/UTSKRunner.h"
#include "tools/body_format.h"
#include "tools/command_line.h"

namespace vantrel {

namespace {

std::vector<std::string> SplitSegments(const std::string& relative) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    segments.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Creates `root` as the tool run would, then the folders of `relative` below it one level at a
// time. A level that already exists must be a real folder: a symbolic link planted inside the
// output folder is never followed. Returns the full output file path.
std::string PrepareOutputPath(const std::string& root, const std::string& relative) {
  if (!root.empty()) ForceDirectoriesLong(root);
  const std::vector<std::string> segments = SplitSegments(relative);
  std::string path = root;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].empty()) continue;
    path += "/" + segments[i];
    const bool last = i + 1 == segments.size();
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode))
        throw TVantrelError(fmt::sprintf("Output path is a symbolic link: %s", path));
      if (!last && !S_ISDIR(info.st_mode)) RaiseLastOSError(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) RaiseLastOSError(errno);
    if (last) break;
    if (mkdir(path.c_str(), 0777) != 0) {
      const int code = errno;
      // Someone else may have made it meanwhile; only a real folder is accepted then.
      if (code != EEXIST || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) RaiseLastOSError(code);
    }
  }
  return path;
}

bool IsLexicallyBelow(const std::string& root, const std::string& path) {
  const std::filesystem::path base = std::filesystem::path(root).lexically_normal();
  const std::filesystem::path relative = std::filesystem::path(path).lexically_normal().lexically_relative(base);
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::string RecoveryRelativePath(const std::string& fullPath) {
  std::string text = TrimControl(fullPath);
  size_t lead = 0;
  while (lead < text.size() && (text[lead] == '/' || text[lead] == '\\')) ++lead;
  text.erase(0, lead);
  for (char& c : text) {
    if (c == '\\') c = '/';
    else if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') c = '_';
  }
  const std::vector<std::string> segments = SplitSegments(text);
  std::string result;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += (segments[i] == "." || segments[i] == "..") ? "_" : segments[i];
  }
  return result.empty() ? "recovered.bin" : result;
}

std::string CleanInodeText(const std::string& inode) {
  std::string text = ReplaceAll(TrimControl(inode), "*", "");
  for (char& c : text)
    if (c == '\t') c = ' ';
  return TrimControl(text);
}

std::string BuildIcatCommand(const std::string& icatPath, const std::string& fsSwitch,
                             const std::string& imgSwitch, const std::string& source, const std::string& inode) {
  return QuoteCommandArg(icatPath) + fsSwitch + imgSwitch + " -R " + " " + QuoteCommandArg(source) + " " + inode;
}

void RecoverFoundFile(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
                      const TFoundFile& entry, const std::string& outputFolder,
                      const std::function<void(const std::string&)>& log) {
  const std::string source = TrimControl(request.FLastSrcForFls);
  if (source.empty()) throw TVantrelError("Nothing to recover: please run Scan first.");
  RequireToolReadableImage(request.FLastImgSwitch);
  const std::string relative = RecoveryRelativePath(entry.FullPath);
  std::string root = outputFolder;
  while (!root.empty() && root.back() == '/') root.pop_back();
  const std::string outFile = root + "/" + relative;
  const std::string inode = CleanInodeText(entry.Inode);
  if (!IsValidInodeText(inode))
    throw TVantrelError(fmt::sprintf("Invalid inode/meta value parsed: \"%s\" (path: %s)", inode, entry.FullPath));
  const std::string command =
      BuildIcatCommand(ResolveToolPath(toolsDir, "icat"), request.FLastFsSwitch,
                       request.FLastImgSwitch + request.FLastOffsetSwitch, source, inode);
  log("Recovering: " + entry.FullPath);
  log("> " + command);
  if (!IsLexicallyBelow(root.empty() ? "/" : root, outFile))
    throw TVantrelError(fmt::sprintf("Output path is outside the output folder: %s", outFile));
  runner.RunCaptureBinaryToFile(command, PrepareOutputPath(root, relative));
}

TRecoveryCounts RecoverEntries(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
                               const std::vector<TFoundFile>& entries, const std::string& outputFolder,
                               const std::function<void(const std::string&)>& log,
                               const std::function<void(size_t index, size_t total, const TFoundFile&)>& progress,
                               const std::function<bool()>& stopRequested) {
  std::error_code ignored;
  std::filesystem::create_directories(outputFolder, ignored);
  TRecoveryCounts counts;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stopRequested && stopRequested()) break;
    if (progress) progress(i, entries.size(), entries[i]);
    try {
      RecoverFoundFile(request, runner, toolsDir, entries[i], outputFolder, log);
      ++counts.OK;
    } catch (const std::exception& e) {
      log("RECOVER ERROR: " + entries[i].FullPath + " -> " + e.what());
      ++counts.Failed;
    }
  }
  return counts;
}

}  // namespace vantrel
