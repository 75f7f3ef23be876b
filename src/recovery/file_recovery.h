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
  TRecoveryResult Result = TRecoveryResult::Ok;
  std::string RelativePath;  // below the output folder; empty when nothing was kept
  uint64_t BytesWritten = 0;
  uint64_t UnreadableBytes = 0;  // written as zeros because the source could not read them
  std::string Sha256;  // hex, of the bytes written
  std::string Error;   // why the file failed
};

// The manifest's result column: "OK", "DAMAGED", "NO DATA", "FAILED: " + the reason, "STOPPED".
std::string RecoveryResultText(const TRecoveredFile& file);

// Whether an entry's condition says that all of its clusters now belong to other files.
bool IsOverwritten(const TFoundFile& entry);
// Whether it says that some of them do (a reused share, or content that does not check out).
bool ConditionSaysDamaged(const TFoundFile& entry);

// Recovers `entry` into a new file below `tree` at its RecoveryRelativePath. The file is written
// under its part name and given its final name (numbered when taken) only once it is complete and
// hashed, with the entry's modification time; so a run that is killed leaves nothing unfinished
// under a final name. Logs "Recovering: " + FullPath first. The result:
// - Ok, or Damaged when its condition says so or some of it could not be read;
// - NoData, with nothing kept, when the reader found no block list and every byte read is zero:
//   the file system no longer knows where the content was;
// - Failed when the bytes read do not match the listed size, or the read failed after some bytes:
//   what came back is kept as name + ".partial" and Error says why;
// - Stopped, with nothing kept, when the read failed after `stopRequested` became true (Stop ends
//   the reader).
// Throws TVantrelError when nothing was kept otherwise: an invalid inode, an output file that cannot
// be created, or a read that failed before its first byte.
TRecoveredFile RecoverFoundFile(TRecoveryReader& reader, TOutputTree& tree, const TFoundFile& entry,
                                const std::function<void(const std::string&)>& log,
                                const std::function<bool()>& stopRequested = {});

// One reason files of a run failed for, and how many failed for it. Reasons that differ only in
// their numbers (an offset, a byte count) are one reason, shown with "…" where the numbers differ.
struct TFailureReason {
  std::string Text;
  int Files = 0;
};

struct TRecoveryCounts {
  int OK = 0;           // written: Ok and Damaged
  int Damaged = 0;      // of those, damaged
  int Overwritten = 0;  // graded overwritten and left out
  int NoData = 0;       // not written: no data of them was left
  int Failed = 0;
  int NotAttempted = 0;  // left when Stop ended the run, the file in hand included
  bool Stopped = false;
  std::string OutputError;    // the output folder cannot be written: no file was attempted
  std::string ManifestPath;   // full path; empty when none could be written
  std::string ManifestError;  // why the manifest could not be written to its end; empty when it was
  std::vector<TFailureReason> FailureReasons;  // in the order first met
};

// Counts a failed file under its reason (the file's Error without where its partial copy was kept).
void AddFailureReason(TRecoveryCounts& counts, const TRecoveredFile& file);

// "Recovery finished." (or "stopped.", or "failed: no file was recovered." when every file tried
// failed) and a line that counts each kind: "Recovered: 20 (7 of them damaged); not written: 12
// overwritten; failed: 0", then why files failed ("3 files: " + reason, the most frequent first),
// then the output folder's or the manifest's failure when there was one.
std::string RecoverySummaryText(const TRecoveryCounts& counts);
// Whether the run counts as failed: a file failed, the output folder or the manifest could not be
// written. Files not written for want of data do not count.
bool RecoveryFailed(const TRecoveryCounts& counts);

// The log line that names a part file a killed run left behind.
inline constexpr char kLeftoverLogPrefix[] = "Leftover of an interrupted recovery (left as it is): ";

// Opens the reader of a run; called again after a reader fails, so one broken reader costs one file.
// After a reader says it cannot open the source's file system (TReaderOpenError) it is not called
// again: the files left fail with that reason.
using TReaderFactory = std::function<std::unique_ptr<TRecoveryReader>()>;

// Creates `outputFolder` with its parents and checks that files can be made in it (if not, says so
// once in OutputError and attempts nothing), writes the manifest, and recovers the entries one after
// another. Entries graded overwritten are left out (counted, and listed as "NO DATA" in the
// manifest) unless `includeOverwritten`; written anyway, they count as damaged. A failed file is
// logged as "RECOVER ERROR: " + FullPath + " -> " + message and counted; the others go on.
// `progress` is called before each file; `stopRequested` is asked before each file, so Stop ends
// the run after the file in hand.
TRecoveryCounts RecoverEntries(const TReaderFactory& openReader, const std::vector<TFoundFile>& entries,
                               const std::string& outputFolder, const std::function<void(const std::string&)>& log,
                               const std::function<void(size_t index, size_t total, const TFoundFile&)>& progress,
                               const std::function<bool()>& stopRequested, bool includeOverwritten = false);

}  // namespace vantrel
