#pragma once
#include <span>
#include <string>
#include <vector>

namespace vantrel {

// One written resource of the tool set.
struct TExtractedBinary {
  std::string ResourceName;
  std::string FileName;
  std::string FullPath;  // empty when an optional resource could not be written
};

// One row of the tool-set table.
struct TEmbeddedTool {
  const char* ResourceName;
  const char* FileName;
  bool Optional;
};

// The tool set in the order of writing: fls, icat, the libtsk they load, ils (optional), and the
// reader child of recovery runs.
extern const std::span<const TEmbeddedTool> EmbeddedTools;

// File names of the tools as the command builders look them up.
inline constexpr const char* kFlsFileName = "fls";
inline constexpr const char* kIcatFileName = "icat";
inline constexpr const char* kIlsFileName = "ils";
inline constexpr const char* kTskRecoverFileName = "tsk_recover";
inline constexpr const char* kReaderFileName = "vantrel-reader";

// Writes every row of `table` into a new tools folder. `toolsDir` is set as soon as the folder
// exists. A row that is not optional and cannot be written removes everything written so far and
// the folder, then rethrows.
void ExtractEmbeddedTools(std::string& toolsDir, std::vector<TExtractedBinary>& extracted,
                          std::span<const TEmbeddedTool> table);
void ExtractEmbeddedTools(std::string& toolsDir, std::vector<TExtractedBinary>& extracted);

// Removes the written files and the tools folder and gives up its lock; never throws.
void CleanupEmbeddedTools(const std::string& toolsDir, const std::vector<TExtractedBinary>& extracted);

// Makes PrivateTempDir() + "/" + name + "/" + a new GUID with mode 0700, never through a symlink, and
// returns it. The new folder stays locked (flock) until CleanupEmbeddedTools or the end of the
// process; first the folders below `name` that no live run holds locked are removed. Throws
// TVantrelError when `name` is not a real folder of ours or the folder cannot be made.
std::string CreateUniqueToolsDir(const std::string& name);

// Writes the named raw-data resource to `filePath` (mode 0700, never through a symlink). Throws
// "Resource %s not found", "Cannot create file "%s". %s" or "Stream write error".
void ExtractResourceToFile(const std::string& resourceName, const std::string& filePath);

// Removes a folder with everything in it as far as it can; never throws, never follows a symlink.
void DeleteDirTree(const std::string& folder);

// The tools folder's copy of `fileName`, else the program folder's, else throws
// "Required engine file not found: %s".
std::string ResolveToolPath(const std::string& toolsDir, const std::string& fileName);

// The test behind CheckToolsFolder: whether the tools folder exists.
bool ToolsFolderExists(const std::string& toolsDir);

}  // namespace vantrel
