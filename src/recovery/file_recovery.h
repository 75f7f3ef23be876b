#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scan/found_file.h"
#include "scan/scan_request.h"

namespace vantrel {

class TTSKRunner;

// Where a found file lands below the output folder, "/"-separated: both "/" and "\" separate
// folders, ":*?\"<>|" become "_", every "." or ".." folder becomes "_", and an empty path gives
// "recovered.bin". "C:\Users\Bob\a.txt" gives "C_/Users/Bob/a.txt".
std::string RecoveryRelativePath(const std::string& fullPath);

// The inode text handed to icat: trimmed, without "*", tabs as blanks, trimmed again.
std::string CleanInodeText(const std::string& inode);

// `"icat"` + fsSwitch + imgSwitch + " -R " + " " + `"source"` + " " + inode; the quoted parts go
// through QuoteCommandArg.
std::string BuildIcatCommand(const std::string& icatPath, const std::string& fsSwitch,
                             const std::string& imgSwitch, const std::string& source, const std::string& inode);

// Writes the content of `entry` (icat -R on the last scan's source) to its relative path below
// `outputFolder`, creating the folders on the way. Never writes outside `outputFolder` nor through
// a symbolic link that lies inside it. Logs "Recovering: …" and "> " + the command line; raises
// TVantrelError on any failure (tool errors pass through as the runner raised them).
void RecoverFoundFile(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
                      const TFoundFile& entry, const std::string& outputFolder,
                      const std::function<void(const std::string&)>& log);

struct TRecoveryCounts {
  int OK = 0;
  int Failed = 0;
};

// Creates `outputFolder` with its parents (a failure there is not reported by itself), then
// recovers the entries one after another. A failed file is logged as "RECOVER ERROR: " + FullPath +
// " -> " + message and counted; the others go on. `progress` is called before each file;
// `stopRequested` is asked before each file, so Stop ends the run after the file in hand.
TRecoveryCounts RecoverEntries(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
                               const std::vector<TFoundFile>& entries, const std::string& outputFolder,
                               const std::function<void(const std::string&)>& log,
                               const std::function<void(size_t index, size_t total, const TFoundFile&)>& progress,
                               const std::function<bool()>& stopRequested);

}  // namespace vantrel
