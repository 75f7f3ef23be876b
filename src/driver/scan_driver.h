#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "deep/volume_search.h"
#include "driver/saved_scan.h"
#include "recovery/file_recovery.h"
#include "scan/partition_table.h"
#include "scan/run_log.h"
#include "scan/scan_target.h"
#include "scan/scan_view.h"
#include "tools/process_runner.h"
#include "tools/reader_listing.h"

namespace vantrel {

// The commands behind "Fast Scan", "Stop", "Recover Sel" and "Recover All", shared by the window and
// the command line. Owns the last scan's target and results and the one runner of the reader child.
// Commands are called on the main thread; the work runs on one worker thread that gets its own copy
// of the target and reaches the front end only through the main-thread queue, where its results
// are taken over.
class TScanDriver {
 public:
  TScanDriver(TMainThreadQueue& queue, TScanView& view, std::string debugLogPath = TRunLog::DefaultDebugLogPath());
  virtual ~TScanDriver();
  TScanDriver(const TScanDriver&) = delete;
  TScanDriver& operator=(const TScanDriver&) = delete;

  void StartFastScan();
  // Deep Scan: reads the whole source (or the chosen partition) once for volumes and leftover MFT
  // records, then scans what it found; a disk or an image only.
  void StartDeepScan();
  void Stop();
  void RecoverSelected();
  // Recovers every result of the last scan, the way RecoverSelected does the ticked ones.
  void RecoverAll();
  // Writes the last scan, its results and its source's identity to `path`, which is replaced only
  // once the new file is complete. False, with the reason shown, while a scan or recovery runs,
  // before any scan, or when the file cannot be written.
  bool SaveScan(const std::string& path);
  // Shows the results of a scan saved by SaveScan as after that scan, without scanning; false, with
  // the reason shown, when the file cannot be read. `sourcePath`, when not empty, is where the
  // scanned volume is now. Recovering from these results first reads the source again and refuses
  // it, writing nothing, unless it is the volume the scan was made of.
  bool OpenScan(const std::string& path, const std::string& sourcePath = "");

  // For results opened from a saved scan, before anything reads their source (recovery, preview):
  // throws TVantrelError (ekOtherVolume, or why it cannot be opened) unless the source is still
  // the volume the scan was made of. Once that is confirmed, it is not read again.
  void VerifyOpenedSource();

  // True from the start of a scan or recovery until its final post has run.
  bool IsRunning() const { return FRunning; }
  // Whether Stop ended the last scan before the volume was read to its end.
  bool LastScanStopped() const { return FLastScanStopped; }
  // The saved scan file the results were opened from; empty when they come from a scan.
  const std::string& OpenedScanPath() const { return FOpenedScanPath; }
  // The counts of the last recovery run.
  const TRecoveryCounts& LastRecovery() const { return FLastRecovery; }
  // The volumes the last scan found when it was a deep scan; results name them by TFoundFile::Volume.
  const std::vector<TFoundVolume>& LastDeepVolumes() const { return FLastDeepVolumes; }
  // What the last scan read (or the saved scan opened): the source recovery and preview read.
  const TScanTarget& Target() const { return FTarget; }
  // Replaces the target, for results put in FFound by other means than a scan; not while running.
  void SetTarget(TScanTarget target) { FTarget = std::move(target); }
  TRunLog& RunLog() { return FRunLog; }

  // The results of the last scan, in the order the list shows them (the window sorts them). Main
  // thread only: a scan's results replace them when it has ended.
  std::vector<TFoundFile> FFound;
  TTSKRunner FRunner;

 protected:
  // The context of a scan about to start: the run's stop token and `reporter`. The worker runs with
  // it, and its completion asks it whether the run was stopped.
  virtual std::shared_ptr<const TScanContext> ScanContext(const TScanReporter& reporter) const;

 private:
  // For results opened from a saved scan: whether the source is still the scanned volume; shows
  // what differs when it is not.
  bool CheckOpenedScanSource();
  // Makes `target` what the scan about to start reads: what an earlier scan or a saved one left goes.
  void TakeScanTarget(const TScanTarget& target, bool deep);
  // The folder picker, again as long as the user chooses a folder on the scanned disk.
  bool PickRecoveryFolder(std::string& outputFolder);
  // What a scan's worker hands to the main thread.
  struct TScanOutcome {
    std::vector<TFoundFile> Found;
    std::vector<TFoundVolume> Volumes;  // a deep scan's
  };
  // A listing that broke off: what it listed is kept; a failure that listed nothing is thrown (as
  // ekNoFileSystem when the source has no partition table either, or as random-looking bytes when
  // they look so). Any thread.
  void CheckListingOutcome(const TScanTarget& target, const TListing& listing, size_t found, bool noPartitionTable,
                           bool stopped);
  // Cuts a fast scan's results down to the target's folder or Recycle Bin; on the worker.
  std::vector<TFoundFile> ApplyScope(std::vector<TFoundFile> found, const TScanTarget& target);
  // Asks for the output folder and recovers `entries` on the worker; `status` and `name` are the
  // status text while it runs and how the log's last line calls it.
  void RecoverEntriesRun(std::vector<TFoundFile> entries, const std::string& status, const std::string& name);
  // The "ERROR: " log line, the status text and the error box of a failed scan.
  void ReportScanError(const std::string& message, const std::error_code& cause);
  // Takes over the scan's results, shows them and notes whether Stop cut the scan short.
  void FinishScanResults(TScanOutcome outcome, const TScanContext& context);
  void SetRunState(bool running);
  // Runs a scan body on the worker and posts its end: the completion (which may still fail), the
  // return to idle, and only then the error box, so that the box never stands over a busy window.
  // The running state, a fresh run log and its first lines ("Fast scan...", the debug log, Where and
  // What) for a scan about to start.
  void BeginScanRun(const std::string& name, const std::string& status, const TScanSelection& selection);
  void RunScanBody(const std::function<TScanOutcome()>& work, std::function<void(TScanOutcome)> completion);
  // The deleted files of a volume found by a deep scan (its existing ones too when `listExisting`),
  // listed by the reader at the volume's offset; on the worker.
  std::vector<TFoundFile> ListVolumeWithTool(const TScanTarget& target, const std::stop_token& stop,
                                             const TFoundVolume& volume, bool listExisting);
  // The unallocated blocks of the file system at `window` of the target's source, asked of the
  // reader child; on the worker.
  TFreeSpace FreeSpaceWithReader(const TScanTarget& target, const TSourceWindow& window);
  // Grades the deleted files a listing of the target's source gave by their content, read through a
  // reader child started with `readerArgs`; on the worker. Nothing once `stop` is requested.
  void CheckListedFilesContent(const TScanTarget& target, const std::vector<std::string>& readerArgs,
                               const std::stop_token& stop, std::vector<TFoundFile>& found);
  void StartWorker(std::function<void()> body);
  void JoinWorker();

  TMainThreadQueue& FQueue;
  TScanView& FView;
  TRunLog FRunLog;
  TScanTarget FTarget;
  // Stop's signal to the run in progress; each run gets a fresh one.
  std::stop_source FStop;
  bool FRunning = false;
  bool FLastScanStopped = false;
  TRecoveryCounts FLastRecovery;
  bool FLastScanDeep = false;
  std::vector<TFoundVolume> FLastDeepVolumes;
  std::optional<TSourceIdentity> FOpenedSource;  // set while the results come from a saved scan
  std::string FOpenedScanPath;
  bool FOpenedSourceVerified = false;
  std::thread FWorker;
};

}  // namespace vantrel
