/*
 * Runs scans and recoveries for the view and keeps their results in FFound. Each Start or Recover
 * call checks the view's selection on the calling thread and stores the target in FTarget. The
 * long work then runs on one worker thread, and its outcome is posted back through FQueue so that
 * FFound, FRunning and the view change only in posted tasks. Fast scans read FAT32 and NTFS
 * directly and list other file systems through the reader child driven by FRunner. A deep scan
 * gives RunDeepScan callbacks that list, name and measure the volumes it finds. Saved scans keep
 * FTarget, the deep volumes, FFound and the source identity, and an opened scan's source is
 * checked again before each recovery.
 */
#include "driver/scan_driver.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/printf.h>

#include "deep/carved_names.h"
#include "deep/deep_scan.h"
#include "fat32/fat32_scan.h"
#include "ntfs/ntfs_scan.h"
#include "recovery/deep_reader.h"
#include "recovery/file_recovery.h"
#include "recovery/listed_content_check.h"
#include "recovery/ntfs_run_reader.h"
#include "recovery/output_device.h"
#include "recovery/recycle_bin.h"
#include "recovery/scope_filter.h"
#include "recovery/tsk_reader.h"
#include "scan/fs_detect.h"
#include "scan/masks.h"
#include "scan/partition_list.h"
#include "scan/partition_table.h"
#include "scan/source_check.h"
#include "scan/source_content.h"
#include "scan/text.h"
#include "source/container.h"
#include "tools/folder_resolve.h"
#include "tools/listed_files.h"
#include "tools/reader_listing.h"
#include "tools/reader_program.h"

namespace vantrel {

namespace {

// "Found 1 file on 2 volumes."
std::string DeepScanFinishedText(size_t files, size_t volumes) {
  return fmt::format("Deep scan finished. Found {} file{} on {} volume{}.", files, files == 1 ? "" : "s", volumes,
                     volumes == 1 ? "" : "s");
}

// The window and tool switch of partition `number` of a whole-disk source; false when the disk
// has no such partition.
bool FindPartitionWindow(const std::string& sourcePath, int number, TPartition& found) {
  // The source is opened and its table read again on each call. The first partition whose Number
  // matches is copied out, and `found` is left untouched when none matches. Errors from opening or
  // reading propagate to the caller, which shows them.
  auto source = OpenScanSource(sourcePath);
  const TPartitionTable table = ReadPartitionTable(*source);
  for (const TPartition& partition : table.Partitions) {
    if (partition.Number != number) continue;
    found = partition;
    return true;
  }
  return false;
}

// Progress during recovery is posted at most once per interval, and the last file is always
// posted; see the check in RecoverEntriesRun.
constexpr std::chrono::milliseconds kRecoveryProgressInterval{100};

// The reader's arguments for the file system `fileSystem` (fsNone: the library tells it) at
// `window` of the target's source.
std::vector<std::string> ReaderArgumentsAt(const TScanTarget& target, TFileSystemKind fileSystem,
                                           const TSourceWindow& window) {
  // Works on a copy, so the caller's target keeps its own file system and window; only those two
  // fields differ in the arguments built.
  TScanTarget at = target;
  at.FileSystem = fileSystem;
  at.Window = window;
  return ReaderArguments(ReaderProgramPath(), at);
}

}  // namespace

TScanDriver::TScanDriver(TMainThreadQueue& queue, TScanView& view, std::string debugLogPath)
    : FQueue(queue), FView(view), FRunLog(queue, view, std::move(debugLogPath)) {}

// Stop is requested first so running work sees it, then the runner is stopped so a reader child
// blocked on the source returns. Only then is the worker joined; joining first could wait for a
// whole scan.
TScanDriver::~TScanDriver() {
  FStop.request_stop();
  FRunner.Stop();
  JoinWorker();
}

// FRunning is the guard checked by every Start, Recover, Save and Open call; the view mirrors it
// to enable or disable its controls.
void TScanDriver::SetRunState(bool running) {
  FRunning = running;
  FView.SetRunState(running);
}

void TScanDriver::JoinWorker() {
  if (FWorker.joinable()) FWorker.join();
}

void TScanDriver::StartWorker(std::function<void()> body) {
  JoinWorker();  // the previous worker has posted its last task; let its thread go
  // Assigning to a std::thread that is still joinable calls std::terminate, so the join above must
  // come first; only one worker exists at a time.
  FWorker = std::thread(std::move(body));
}

// Clears what belonged to the previous scan. A fresh scan has no deep volumes, and its clearing of
// the opened saved-scan identity makes SaveScan read the identity from the live source and
// recovery skip re-verification.
void TScanDriver::TakeScanTarget(const TScanTarget& target, bool deep) {
  FTarget = target;
  FLastScanDeep = deep;
  FLastDeepVolumes.clear();
  FOpenedSource.reset();
  FOpenedScanPath.clear();
}

void TScanDriver::StartFastScan() {
  if (FRunning) return;
  // Results are cleared before validation, so a scan refused below still leaves an empty list.
  FFound.clear();
  FView.ClearResultsList();

  const TScanSelection selection = FView.GetSelection();
  std::string sourcePath, folderPath;
  TScanWhere where = swDisk;
  try {
    // ValidateScanSource returns false when it has already told the user why; anything it throws
    // is shown as an error instead.
    if (!ValidateScanSource(selection, FView, sourcePath, folderPath, where)) return;
  } catch (const std::exception& e) {
    FView.ShowError(e.what(), ErrorCauseOf(e));
    return;
  }
  TSourceWindow window;
  TPartition partition;
  // PartitionNumber 0 means no partition was chosen, and the window stays default-constructed.
  if (selection.PartitionNumber > 0) {
    try {
      if (!FindPartitionWindow(sourcePath, selection.PartitionNumber, partition)) {
        FView.ShowWarning(fmt::sprintf("Partition %d was not found on this disk.", selection.PartitionNumber));
        return;
      }
    } catch (const std::exception& e) {
      FView.ShowError(e.what(), ErrorCauseOf(e));
      return;
    }
    // The partition's window: its first byte, its length in bytes and its sector size.
    window = {partition.StartByte(), partition.LengthBytes(), partition.SectorSize};
  }
  TScanTarget target;
  target.SourcePath = sourcePath;
  target.Window = window;
  target.Where = where;
  target.FolderPath = folderPath;
  target.Masks = ParseMaskList(GetMaskText(selection.WhatIndex, selection.MaskTexts));
  // The target is taken before detection, without Container or FileSystem. If detection throws,
  // FTarget keeps it in that form; on success it is replaced at the assignment after this block.
  TakeScanTarget(target, false);

  // Without a partition chosen and without a file system this program reads at its start: a whole
  // disk is refused with its partitions named, and a source without a partition table is told so
  // when the library finds nothing either.
  bool noPartitionTable = false;
  try {
    CheckSourceNotEmpty(sourcePath, window);
    target.Container = DetectContainer(sourcePath);
    target.FileSystem = DetectFileSystem(sourcePath, window);
    if (target.FileSystem == fsNone && selection.PartitionNumber == 0) {
      const TDiskPartitions disk = ListDiskPartitions(sourcePath);
      // A disk with a partition table but no readable file system at its start is refused, and the
      // message names its partitions.
      if (!disk.Table.Partitions.empty()) throw TVantrelError(WholeDiskMessage(sourcePath, disk), ekWholeDisk);
      // Only true when nothing was detected, no partition was chosen, and the disk has no
      // partition scheme at all; CheckListingOutcome uses it to choose its message.
      noPartitionTable = disk.Table.Scheme == psNone;
    }
  } catch (const std::exception& e) {
    FView.ShowError(e.what(), ErrorCauseOf(e));
    return;
  }
  FTarget = target;

  // From here the run state is set, so every later failure path must clear it.
  BeginScanRun("Fast scan", "Fast scan... detecting file system...", selection);
  if (selection.PartitionNumber > 0)
    FRunLog.Log(fmt::sprintf("Partition: %d (start sector %llu, %llu sectors)", partition.Number,
                             static_cast<unsigned long long>(partition.StartSector),
                             static_cast<unsigned long long>(partition.SectorCount)));

  if (target.FileSystem == fsFat32) {
    // The worker captures the target by value and the context by shared pointer. The completion
    // captures the context too, so it stays alive until the posted task has run.
    StartWorker([this, target, context = ScanContext(FRunLog.Fat32Reporter())] {
      RunScanBody(
          [&] {
            TScanOutcome outcome;
            // The direct scan reports everything it finds; ApplyScope narrows that to the chosen
            // Where and folder.
            outcome.Found = ApplyScope(FastScanFat32Direct(target, *context).Found, target);
            FRunLog.Log(fmt::sprintf("Fast FAT32 records after scope filtering: %d", static_cast<int>(outcome.Found.size())));
            return outcome;
          },
          [this, context](TScanOutcome outcome) {
            FRunLog.ReportProgress(0, 0, fmt::sprintf("Preparing FAT32 results... Found %d files.",
                                                       static_cast<int>(outcome.Found.size())));
            FinishScanResults(std::move(outcome), *context);
            // FinishScanResults has just set FLastScanStopped, so a stopped scan does not end with
            // a "finished" message.
            if (!FLastScanStopped)
              FRunLog.ReportProgress(1000, 1000, fmt::sprintf("FAT32 scan finished. Found %d files.",
                                                               static_cast<int>(FFound.size())));
          });
    });
    return;
  }
  if (target.FileSystem == fsNtfs) {
    StartWorker([this, target, context = ScanContext(FRunLog.NtfsReporter())] {
      RunScanBody(
          [&] {
            TScanOutcome outcome;
            outcome.Found = ApplyScope(FastScanNtfsDirect(target, *context).Found, target);
            FRunLog.Log(fmt::sprintf("Fast NTFS records after scope filtering: %d", static_cast<int>(outcome.Found.size())));
            return outcome;
          },
          [this, context](TScanOutcome outcome) { FinishScanResults(std::move(outcome), *context); });
    });
    return;
  }

  // Any other file system: the reader child lists its deleted entries through the library.
  std::vector<std::string> readerArgs;
  std::string request;
  std::string startAddress;
  std::string pathFilter;
  try {
    readerArgs = ReaderArguments(ReaderProgramPath(), target);
    pathFilter = target.FolderPath;
    // For a folder or the recycle bin, the folder path is resolved to a directory inode so the
    // reader starts listing there. The path filter is then cleared, since the listing already
    // starts at that folder.
    if (target.Where == swFolder || target.Where == swRecycleBin) {
      startAddress =
          ResolveFolderInode(FRunner, readerArgs, [this](const std::string& m) { FRunLog.Log(m); }, target.FolderPath);
      pathFilter.clear();
      FRunLog.Log(fmt::sprintf("Resolved start directory inode: %s (path %s)", startAddress, target.FolderPath));
    }
    request = DeletedNamesRequest(startAddress);
  } catch (const std::exception& e) {
    // BeginScanRun already set the run state, and no worker will clear it, so this failure must
    // clear it here.
    SetRunState(false);
    ReportScanError(e.what(), ErrorCauseOf(e));
    return;
  }
  FRunLog.Log("Listing the file system through the library for a non-NTFS scan path.");
  FRunLog.Log("> " + ArgumentsText(readerArgs) + " <<< " + request);
  // No reporter is given: the reader path reports no fine-grained progress.
  StartWorker([this, target, readerArgs, request, pathFilter, noPartitionTable, context = ScanContext({})] {
    RunScanBody(
        [&] {
          // Runs through FRunner, so Stop ends the reader child and the listing returns what it
          // had so far.
          const TListing listing = ListWithReader(FRunner, readerArgs, request);
          FRunLog.Log(fmt::sprintf("Listing completed: %d names.", static_cast<int>(listing.Entries.size())));
          // An invalid mask, or a source the library could not read, fails the scan like any error.
          TScanOutcome outcome;
          FoundFilesFromListing(listing.Entries, pathFilter, target.Where, target.Masks, outcome.Found);
          CheckListedFilesContent(target, readerArgs, context->Stop, outcome.Found);
          // May throw; RunScanBody turns that into the scan's error, so an empty failed listing
          // never shows as an empty result.
          CheckListingOutcome(target, listing, outcome.Found.size(), noPartitionTable, context->StopRequested());
          return outcome;
        },
        [this, context](TScanOutcome outcome) { FinishScanResults(std::move(outcome), *context); });
  });
}

// Each run gets its own context holding a token of the current FStop. That is the source
// BeginScanRun or RecoverEntriesRun has just renewed, because callers build the context after
// renewing it.
std::shared_ptr<const TScanContext> TScanDriver::ScanContext(const TScanReporter& reporter) const {
  auto context = std::make_shared<TScanContext>();
  context->Stop = FStop.get_token();
  context->Reporter = reporter;
  return context;
}

// The results are taken by value, filtered in place and returned. Recycle-bin results are enriched
// through the callback, which ApplyScopeFilter calls as it needs.
std::vector<TFoundFile> TScanDriver::ApplyScope(std::vector<TFoundFile> found, const TScanTarget& target) {
  const auto log = [this](const std::string& m) { FRunLog.Log(m); };
  ApplyScopeFilter(found, target.Where, target.FolderPath, log,
                   [&] { EnrichRecycleBinResults(target, found, FRunner, log); });
  return found;
}

void TScanDriver::BeginScanRun(const std::string& name, const std::string& status, const TScanSelection& selection) {
  // A std::stop_source stays stopped once requested, so each run needs a new one or an earlier
  // Stop would end it at once.
  FStop = std::stop_source();
  FLastScanStopped = false;
  SetRunState(true);
  FRunLog.SetStatusText(status);
  FRunLog.ReportProgress(0, 1000, name + " starting...");
  FRunLog.ClearMemo();
  FRunLog.StartDebugLogFile();
  FRunLog.Log(name + "...");
  FRunLog.Log("Debug log file: " + FRunLog.DebugLogPath());
  FRunLog.Log("Where: " + selection.WhereText + " | What: " + selection.WhatText);
}

// Runs on the worker thread. An exception from `work` is kept as text and cause. The completion
// then runs in a posted task, so results reach FFound on the queue's thread, and an exception it
// throws is reported the same way. The run state is cleared after the completion, so controls come
// back only once results are filled.
void TScanDriver::RunScanBody(const std::function<TScanOutcome()>& work,
                              std::function<void(TScanOutcome)> completion) {
  TScanOutcome outcome;
  std::string error;
  std::error_code cause;
  try {
    outcome = work();
  } catch (const std::exception& e) {
    error = e.what();
    cause = ErrorCauseOf(e);
  }
  // mutable lets the task move the outcome it owns into the completion.
  FQueue.Post([this, outcome = std::move(outcome), error, cause, completion = std::move(completion)]() mutable {
    std::string message = error;
    std::error_code why = cause;
    // An empty message means `work` succeeded, and only then is the completion called.
    if (message.empty()) {
      try {
        completion(std::move(outcome));
      } catch (const std::exception& e) {
        message = e.what();
        why = ErrorCauseOf(e);
      }
    }
    SetRunState(false);
    if (!message.empty()) ReportScanError(message, why);
  });
}

void TScanDriver::StartDeepScan() {
  if (FRunning) return;
  FFound.clear();
  FView.ClearResultsList();

  const TScanSelection selection = FView.GetSelection();
  std::string sourcePath, folderPath;
  TScanWhere where = swDisk;
  TPartition partition;
  TScanTarget target;
  try {
    if (!ValidateScanSource(selection, FView, sourcePath, folderPath, where)) return;
    // Folder and recycle-bin scopes are refused because the deep scan reads the whole source; no
    // file system is detected here.
    if (where == swFolder || where == swRecycleBin) {
      FView.ShowWarning("Deep Scan reads a whole disk or disk image. Choose Disk or Disk Image.");
      return;
    }
    if (selection.PartitionNumber > 0) {
      if (!FindPartitionWindow(sourcePath, selection.PartitionNumber, partition)) {
        FView.ShowWarning(fmt::sprintf("Partition %d was not found on this disk.", selection.PartitionNumber));
        return;
      }
      target.Window = {partition.StartByte(), partition.LengthBytes(), partition.SectorSize};
    }
    CheckSourceNotEmpty(sourcePath, target.Window);
    target.Container = DetectContainer(sourcePath);
  } catch (const std::exception& e) {
    FView.ShowError(e.what(), ErrorCauseOf(e));
    return;
  }
  target.SourcePath = sourcePath;
  target.Where = where;
  target.Masks = ParseMaskList(GetMaskText(selection.WhatIndex, selection.MaskTexts));
  TakeScanTarget(target, true);

  BeginScanRun("Deep scan", "Deep scan: reading the whole source...", selection);
  StartWorker([this, target, context = ScanContext(FRunLog.NtfsReporter())] {
    RunScanBody(
        [&] {
          TDeepScanSettings settings;
          // These callbacks run inside RunDeepScan on the worker thread. They capture target and
          // context by reference, and both live in the worker lambda for the whole call.
          settings.ListWithTool = [&](const TFoundVolume& volume, bool listExisting) {
            return ListVolumeWithTool(target, context->Stop, volume, listExisting);
          };
          settings.NameCarved = [&](const std::vector<std::string>& inodes) {
            return NameCarvedFiles(FRunner, target.Container, target.SourcePath, inodes);
          };
          settings.FreeSpaceOf = [&](const TSourceWindow& at) { return FreeSpaceWithReader(target, at); };
          TDeepScanResult result = RunDeepScan(target, *context, settings);
          return TScanOutcome{std::move(result.Found), std::move(result.Volumes)};
        },
        [this, context](TScanOutcome outcome) {
          // The volumes are stored before FinishScanResults so that the finish text can count
          // them. Saved scans and deep recovery use them later.
          FLastDeepVolumes = std::move(outcome.Volumes);
          FinishScanResults(std::move(outcome), *context);
          if (!FLastScanStopped)
            FRunLog.ReportProgress(1000, 1000, DeepScanFinishedText(FFound.size(), FLastDeepVolumes.size()));
        });
  });
}

// Lists one found volume through the reader: a Fat32 boot maps to fsFat32 and every other kind to
// fsExfat. `listExisting` chooses all names over deleted ones only.
std::vector<TFoundFile> TScanDriver::ListVolumeWithTool(const TScanTarget& target, const std::stop_token& stop,
                                                        const TFoundVolume& volume, bool listExisting) {
  const std::vector<std::string> args =
      ReaderArgumentsAt(target, volume.Boot.Kind == TVolumeKind::Fat32 ? fsFat32 : fsExfat, volume.Window());
  const std::string request = listExisting ? AllNamesRequest("") : DeletedNamesRequest("");
  FRunLog.Log("> " + ArgumentsText(args) + " <<< " + request);
  const TListing listing = ListWithReader(FRunner, args, request);
  std::vector<TFoundFile> found;
  FoundFilesFromListing(listing.Entries, "", target.Where, target.Masks, found, listExisting);
  // A listing error counts only when it yielded no files and no stop was asked; otherwise the
  // files listed so far are kept.
  if (!listing.Error.empty() && found.empty() && !stop.stop_requested())
    throw TVantrelError("The volume could not be listed: " + listing.Error, ekDamagedFileSystem);
  CheckListedFilesContent(target, args, stop, found);
  return found;
}

TFreeSpace TScanDriver::FreeSpaceWithReader(const TScanTarget& target, const TSourceWindow& window) {
  // fsNone lets the library detect the volume's file system at that window.
  const std::vector<std::string> args = ReaderArgumentsAt(target, fsNone, window);
  FRunLog.Log("> " + ArgumentsText(args) + " <<< U");
  return vantrel::FreeSpaceWithReader(FRunner, args);
}

void TScanDriver::CheckListedFilesContent(const TScanTarget& target, const std::vector<std::string>& readerArgs,
                                          const std::stop_token& stop, std::vector<TFoundFile>& found) {
  // Skipped when stopped, or when no found file needs a content check.
  if (stop.stop_requested() || std::none_of(found.begin(), found.end(), NeedsContentCheck)) return;
  const auto log = [this](const std::string& m) { FRunLog.Log(m); };
  FRunLog.Log("> " + ArgumentsText(readerArgs) + " (content check)");
  try {
    TTskReader reader(readerArgs, TrimControl(target.SourcePath), FRunner, log);
    // Only TVantrelError is caught here; any other exception still fails the scan.
    CheckListedContent(reader, found);
  } catch (const TVantrelError& e) {
    // The listing stands; its files keep the condition the clusters give.
    FRunLog.Log("The content check ended: " + std::string(e.what()));
  }
}

void TScanDriver::CheckListingOutcome(const TScanTarget& target, const TListing& listing, size_t found,
                                      bool noPartitionTable, bool stopped) {
  // Nothing to decide when the listing had no error, or when the error came from Stop.
  if (listing.Error.empty() || stopped) return;
  // What was listed before the walk broke off is kept; a failure that listed nothing is the scan's error.
  if (found > 0 || !listing.Entries.empty()) {
    FRunLog.Log(fmt::sprintf("The listing broke off after %d names: %s", static_cast<int>(listing.Entries.size()),
                             listing.Error));
    return;
  }
  // Nothing could read it: random-looking bytes are told as such (an encrypted volume, most often).
  if (SourceLooksRandom(target.SourcePath, target.Window))
    throw TVantrelError(RandomSourceMessage(target.SourcePath), ekNoFileSystem);
  if (noPartitionTable)
    throw TVantrelError(fmt::sprintf("No supported file system could be read on \"%s\": it has no partition "
                                     "table, and no file system that can be read begins at its start (%s). "
                                     "Deep Scan searches the whole source for volumes.",
                                     target.SourcePath, listing.Error),
                        ekNoFileSystem);
  throw TVantrelError(
      fmt::sprintf("No supported file system could be read on \"%s\": %s", target.SourcePath, listing.Error),
      ekNoFileSystem);
}

// The error is logged, the status is set, and the view shows it with its cause.
void TScanDriver::ReportScanError(const std::string& message, const std::error_code& cause) {
  FRunLog.Log("ERROR: " + message);
  FRunLog.SetStatusText("Scan failed.");
  FView.ShowError(message, cause);
}

void TScanDriver::FinishScanResults(TScanOutcome outcome, const TScanContext& context) {
  // Read when the completion runs, so a stop that arrived after the work ended still marks the
  // results as stopped.
  FLastScanStopped = context.StopRequested();
  FFound = std::move(outcome.Found);
  FView.FillResultsList();
  if (FLastScanStopped)
    FRunLog.Log(fmt::sprintf("Scan stopped by user. Found entries: %d (incomplete)", static_cast<int>(FFound.size())));
}

// Not guarded by FRunning. Before any run it only stops the current FStop, and the next run
// replaces that source.
void TScanDriver::Stop() {
  FStop.request_stop();
  // A running tool ends at once: a scan keeps what it listed, a recovery reports the file in hand
  // as stopped, so a reader stuck on a failing disk never holds Stop.
  FRunner.Stop();
  FRunLog.Log("Stop requested.");
  FRunLog.SetStatusText("Stop requested...");
}

// Loops until a folder has no conflict with the source, or the user cancels either the picker or
// the refusal.
bool TScanDriver::PickRecoveryFolder(std::string& outputFolder) {
  for (;;) {
    if (!FView.PickOutputFolder(outputFolder)) return false;
    const std::string conflict = OutputFolderConflict(outputFolder, TrimControl(FTarget.SourcePath));
    if (conflict.empty()) return true;
    FRunLog.Log("Output folder refused: " + conflict);
    if (!FView.RefuseOutputFolder(conflict)) return false;
  }
}

void TScanDriver::RecoverSelected() {
  if (FRunning) return;
  std::vector<size_t> rows = FView.CheckedRows();
  if (rows.empty()) {
    FView.ShowWarning("Please mark at least one file for recovery.");
    return;
  }
  // An empty source path means no scan or opened scan has set a target yet.
  if (TrimControl(FTarget.SourcePath).empty()) {
    FView.ShowWarning("Please run Scan first.");
    return;
  }
  // For a scan opened from a file this re-checks the volume and refuses on mismatch; otherwise it
  // passes.
  if (!CheckOpenedScanSource()) return;
  std::vector<TFoundFile> entries;
  for (size_t row : rows)
    if (row < FFound.size()) entries.push_back(FFound[row]);
  RecoverEntriesRun(std::move(entries), "Recovering selected files...", "Selected recovery");
}

void TScanDriver::RecoverAll() {
  if (FRunning) return;
  if (TrimControl(FTarget.SourcePath).empty() || FFound.empty()) {
    FView.ShowWarning("Please run Scan first.");
    return;
  }
  if (!CheckOpenedScanSource()) return;
  RecoverEntriesRun(FFound, "Recovering all files...", "Recovery of all files");
}

void TScanDriver::RecoverEntriesRun(std::vector<TFoundFile> entries, const std::string& status,
                                    const std::string& name) {
  // Their clusters hold other files now: written, they would hold those files' bytes.
  const auto overwritten = std::count_if(entries.begin(), entries.end(), IsOverwritten);
  const bool includeOverwritten = overwritten > 0 && FView.AskWriteOverwritten(static_cast<int>(overwritten));

  std::string outputFolder;
  // Cancelling here returns before the run state or stop source change.
  if (!PickRecoveryFolder(outputFolder)) return;

  FStop = std::stop_source();
  SetRunState(true);
  FRunLog.SetStatusText(status);
  // The target, deep flag, volumes and stop token are captured by value, so a later scan or open
  // that changes the members does not affect this recovery.
  StartWorker([this, entries = std::move(entries), outputFolder, includeOverwritten, name, target = FTarget,
               deep = FLastScanDeep, volumes = FLastDeepVolumes, stop = FStop.get_token()] {
    auto log = [this](const std::string& m) { FRunLog.Log(m); };
    TRecoveryCounts counts;
    // Small files come fast: the window hears of them a few times a second, not once each.
    auto lastPost = std::chrono::steady_clock::now() - kRecoveryProgressInterval;
    std::string error;
    std::error_code cause;
    try {
      counts = RecoverEntries(
          [&]() -> std::unique_ptr<TRecoveryReader> {
            // Deep results need the stored volumes to read their data; other scans open a reader
            // for the target.
            if (deep) return std::make_unique<TDeepRecoveryReader>(target, volumes, FRunner, log);
            return OpenRecoveryReader(target, FRunner, log);
          },
          entries,
          outputFolder, log,
          [this, &lastPost](size_t index, size_t total, const TFoundFile& entry) {
            const auto now = std::chrono::steady_clock::now();
            // With 1,000 small files recovered 10 ms apart, about one in ten is posted. Index 999
            // of 1,000 always posts, so the last count is shown.
            if (now - lastPost < kRecoveryProgressInterval && index + 1 < total) return;
            lastPost = now;
            std::string text = fmt::sprintf("Recovering %d / %d: %s", static_cast<int>(index + 1),
                                            static_cast<int>(total), entry.FullPath);
            FQueue.Post([this, index, total, text] { FRunLog.ReportProgress(index, total, text); });
          },
          [&stop] { return stop.stop_requested(); }, includeOverwritten);
    } catch (const std::exception& e) {
      error = e.what();
      cause = ErrorCauseOf(e);
    }
    // The summary is shown even when an error ended the run, with the counts reached so far. The
    // error dialog comes before the result.
    FQueue.Post([this, counts, outputFolder, error, cause, name] {
      if (!counts.ManifestPath.empty()) FRunLog.Log("Recovery manifest: " + counts.ManifestPath);
      FRunLog.Log(fmt::sprintf("%s %s. OK=%d, Failed=%d, Damaged=%d, Overwritten left out=%d, "
                               "No data=%d, Not attempted=%d",
                               name, counts.Stopped ? "stopped" : "finished", counts.OK, counts.Failed, counts.Damaged,
                               counts.Overwritten, counts.NoData, counts.NotAttempted));
      const std::string text = RecoverySummaryText(counts) + "\nOutput folder: " + outputFolder;
      FLastRecovery = counts;
      FRunLog.SetStatusText(text);
      SetRunState(false);
      if (!error.empty()) {
        FRunLog.Log("ERROR: " + error);
        FView.ShowError(error, cause);
      }
      FView.ShowRecoveryResult(text, outputFolder);
    });
  });
}

bool TScanDriver::SaveScan(const std::string& path) {
  if (FRunning) {
    FView.ShowWarning("A scan or recovery is running. Save the scan when it has finished.");
    return false;
  }
  if (TrimControl(FTarget.SourcePath).empty()) {
    FView.ShowWarning("Please run Scan first.");
    return false;
  }
  TSavedScanInfo info;
  // The saved fields come from the last scan or opened scan, as held in FTarget and the flags.
  info.Deep = FLastScanDeep;
  info.Stopped = FLastScanStopped;
  info.Where = FTarget.Where;
  info.FolderPath = FTarget.FolderPath;
  info.Masks = FTarget.Masks;
  info.FileSystem = FTarget.FileSystem;
  info.Volumes = FLastDeepVolumes;
  try {
    // Results opened from a file keep the identity of the volume they were made of.
    if (FOpenedSource) {
      info.Source = *FOpenedSource;
    } else {
      info.Source = ReadSourceIdentity(TrimControl(FTarget.SourcePath), FTarget.Window);
      // The file may be opened from another folder.
      info.Source.Path = std::filesystem::absolute(info.Source.Path).string();
    }
    WriteSavedScanFile(path, info, FFound);
  } catch (const std::exception& e) {
    FRunLog.Log("ERROR: " + std::string(e.what()));
    FView.ShowError(e.what(), ErrorCauseOf(e));
    return false;
  }
  const std::string text = fmt::sprintf("Scan saved to %s (%d results).", path, static_cast<int>(FFound.size()));
  FRunLog.Log(text);
  FRunLog.SetStatusText(text);
  return true;
}

bool TScanDriver::OpenScan(const std::string& path, const std::string& sourcePath) {
  if (FRunning) {
    FView.ShowWarning("A scan or recovery is running. Open a saved scan when it has finished.");
    return false;
  }
  TSavedScan saved;
  try {
    // A file that cannot be read returns before FFound is cleared, so the current results stay.
    saved = ReadSavedScanFile(path);
  } catch (const std::exception& e) {
    FRunLog.Log("ERROR: " + std::string(e.what()));
    FView.ShowError(e.what(), ErrorCauseOf(e));
    return false;
  }
  TSavedScanInfo& info = saved.Info;
  FFound.clear();
  FView.ClearResultsList();
  TScanTarget target;
  // A non-empty `sourcePath` overrides where the saved volume is looked for; the identity keeps
  // the saved path.
  target.SourcePath = sourcePath.empty() ? info.Source.Path : sourcePath;
  // The container is told from the source itself when recovering: it may be a copy in another one.
  target.Window = info.Source.Window;
  target.FileSystem = info.FileSystem;
  target.Where = info.Where;
  target.FolderPath = info.FolderPath;
  target.Masks = info.Masks;
  FTarget = std::move(target);
  FLastScanDeep = info.Deep;
  FLastDeepVolumes = std::move(info.Volumes);
  FLastScanStopped = info.Stopped;
  FOpenedSource = std::move(info.Source);
  // Cleared so the first recovery compares the source with the saved identity.
  FOpenedSourceVerified = false;
  FOpenedScanPath = path;
  FFound = std::move(saved.Found);
  // This names the saved path from the identity, not an override given in `sourcePath`.
  const std::string text = fmt::sprintf("Opened saved scan %s: %d results of %s%s.", path,
                                        static_cast<int>(FFound.size()), FOpenedSource->Path,
                                        FLastScanStopped ? " (the scan was stopped: incomplete)" : "");
  FRunLog.Log(text);
  FRunLog.SetStatusText(text);
  FView.FillResultsList();
  return true;
}

void TScanDriver::VerifyOpenedSource() {
  // Does nothing for a scan that was not opened from a file, or once a check has passed.
  if (!FOpenedSource || FOpenedSourceVerified) return;
  const std::string source = TrimControl(FTarget.SourcePath);
  // Reads the current source at the saved window, so a partition's identity is compared at the
  // same offset.
  const TSourceIdentity now = ReadSourceIdentity(source, FOpenedSource->Window);
  const std::string difference = SourceIdentityDifference(*FOpenedSource, now);
  if (!difference.empty())
    throw TVantrelError(fmt::sprintf("%s is not the volume this scan was made of (%s): %s.", source,
                                     FOpenedSource->Path, difference),
                        ekOtherVolume);
  TScanTarget target = FTarget;
  // Only after a match is the container detected, from the source as it is now.
  target.Container = DetectContainer(source);
  FTarget = std::move(target);
  FOpenedSourceVerified = true;
  if (source != FOpenedSource->Path)
    FRunLog.Log(fmt::sprintf("The scanned volume is now at %s (it was scanned at %s).", source, FOpenedSource->Path));
}

bool TScanDriver::CheckOpenedScanSource() {
  // A volume may change between two recoveries: each run looks again.
  FOpenedSourceVerified = false;
  try {
    VerifyOpenedSource();
  } catch (const std::exception& e) {
    const std::string message = std::string(e.what()) + " Nothing was recovered.";
    FRunLog.Log("ERROR: " + message);
    FRunLog.SetStatusText("Recovery refused.");
    FView.ShowError(message, ErrorCauseOf(e));
    return false;
  }
  return true;
}

}  // namespace vantrel
