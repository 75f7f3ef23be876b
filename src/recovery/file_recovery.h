#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recovery/output_name.h"
#include "recovery/output_tree.h"
#include "recovery/recovery_reader.h"
#include "scan/found_file.h"

namespace vantrel {

// The outcome of one file of a recovery run, as the manifest's result column names it: written and
// nothing says it is damaged; written but damaged (reused clusters, unreadable sectors, content
// that does not check out); not written because no data of it is left; a read or write error; not
// finished because Stop was pressed.
enum class TRecoveryResult { Ok, Damaged, NoData, Failed, Stopped };

// What became of one recovered file.
struct TRecoveredFile {
  std::string RelativePath;  // below the output folder
  uint64_t BytesWritten = 0;
  uint64_t UnreadableBytes = 0;  // written as zeros because the source could not read them
  std::string Sha256;  // hex, of the bytes written
  std::string Error;   // empty when the file counts as OK
};

// Recovers `entry` into a new file below `tree` at its RecoveryRelativePath (numbered when the name
// is taken) and gives it the entry's modification time. The file counts as OK when the bytes read
// match the listed size; a short or long read, or a read that failed after some bytes, keeps what
// came back as name + ".partial" and reports why in Error. Logs "Recovering: " + FullPath first.
// Throws TVantrelError when nothing was kept: an invalid inode, an output file that cannot be
// created, or a read that failed before its first byte (the empty file it made is removed).
TRecoveredFile RecoverFoundFile(TRecoveryReader& reader, TOutputTree& tree, const TFoundFile& entry,
                                const std::function<void(const std::string&)>& log);

struct TRecoveryCounts {
  int OK = 0;
  int Failed = 0;
  int NotAttempted = 0;  // left when Stop ended the run
  bool Stopped = false;
  std::string ManifestPath;  // full path; empty when none could be written
};

// Opens the reader of a run; called again after a reader fails, so one broken reader costs one file.
// After a reader says it cannot open the source's file system (TReaderOpenError) it is not called
// again: the files left fail with that reason.
using TReaderFactory = std::function<std::unique_ptr<TRecoveryReader>()>;

// Creates `outputFolder` with its parents (a failure there is not reported by itself: every file
// then fails with it), writes the manifest, and recovers the entries one after another. A failed
// file is logged as "RECOVER ERROR: " + FullPath + " -> " + message and counted; the others go on.
// `progress` is called before each file; `stopRequested` is asked before each file, so Stop ends
// the run after the file in hand.
TRecoveryCounts RecoverEntries(const TReaderFactory& openReader, const std::vector<TFoundFile>& entries,
                               const std::string& outputFolder, const std::function<void(const std::string&)>& log,
                               const std::function<void(size_t index, size_t total, const TFoundFile&)>& progress,
                               const std::function<bool()>& stopRequested);

}  // namespace vantrel
