#include "driver/scan_driver.h"

#include <algorithm>
#include <chrono>

#include <fmt/printf.h>

#include "fat32/fat32_scan.h"
#include "ntfs/ntfs_scan.h"
#include "recovery/file_recovery.h"
#include "recovery/ntfs_run_reader.h"
#include "recovery/output_device.h"
#include "recovery/recycle_bin.h"
#include "recovery/scope_filter.h"
#include "scan/fs_detect.h"
#include "scan/masks.h"
#include "scan/partition_table.h"
#include "scan/source_check.h"
#include "scan/text.h"
#include "source/container.h"
#include "tools/command_line.h"
#include "tools/fls_parser.h"
#include "tools/folder_resolve.h"

namespace vantrel {

namespace {

// The window and tool switch of partition `number` of a whole-disk source; false when the disk
// has no such partition.
bool FindPartitionWindow(const std::string& sourcePath, int number, TPartition& found) {
  auto source = OpenScanSource(sourcePath);
  const TPartitionTable table = ReadPartitionTable(*source);
  for (const TPartition& partition : table.Partitions) {
    if (partition.Number != number) continue;
    found = partition;
    return true;
  }
  return false;
}

constexpr std::chrono::milliseconds kRecoveryProgressInterval{100};

// The end of fls's output that says why it failed.
constexpr size_t kFlsErrorLines = 3;

std::string LastLines(const std::string& text, size_t count) {
  const std::string trimmed = TrimControl(text);
  size_t start = trimmed.size();
  for (size_t found = 0; found < count && start > 0; ++found) {
    const size_t lineBreak = trimmed.find_last_of('\n', start - 1);
    start = lineBreak == std::string::npos ? 0 : lineBreak;
  }
  return TrimControl(ReplaceAll(ReplaceAll(trimmed.substr(start), "\r", ""), "\n", " | "));
}

}  // namespace

std::string PartitionOffsetSwitch(const TPartition& partition) {
  std::string text = fmt::sprintf(" -o %llu", static_cast<unsigned long long>(partition.StartSector));
  if (partition.SectorSize != 512) text += fmt::sprintf(" -b %u", partition.SectorSize);
  return text;
}

TScanDriver::TScanDriver(TMainThreadQueue& queue, TScanView& view, std::string debugLogPath)
    : FQueue(queue), FView(view), FRunLog(queue, view, std::move(debugLogPath)) {}

TScanDriver::~TScanDriver() {
  FStopRequested = true;
  FRunner.Stop();
  JoinWorker();
}

void TScanDriver::ExtractTools() {
  FToolsDir.clear();
  FExtracted.clear();
  ExtractEmbeddedTools(FToolsDir, FExtracted);
}

void TScanDriver::CleanupTools() {
  if (!FToolsDir.empty()) CleanupEmbeddedTools(FToolsDir, FExtracted);
}

bool TScanDriver::CheckToolsFolder() {
  if (ToolsFolderExists(FToolsDir)) return true;
  FView.ShowWarning("Missing required files.");
  return false;
}

void TScanDriver::SetRunState(bool running) {
  FRunning = running;
  FView.SetRunState(running);
}

void TScanDriver::JoinWorker() {
  if (FWorker.joinable()) FWorker.join();
}

void TScanDriver::StartWorker(std::function<void()> body) {
  JoinWorker();  // the previous worker has posted its last task; let its thread go
  FWorker = std::thread(std::move(body));
}

void TScanDriver::tbFastScanClick() {
  if (FRunning) return;
  if (!CheckToolsFolder()) return;
  FFound.clear();
  FView.ClearResultsList();

  const TScanSelection selection = FView.GetSelection();
  std::string sourcePath, folderPath;
  TScanWhere where = swDisk;
  try {
    if (!ValidateScanSource(selection, FView, sourcePath, folderPath, where)) return;
  } catch (const std::exception& e) {
    FView.ShowError(e.what());
    return;
  }
  TSourceWindow window;
  std::string offsetSwitch;
  TPartition partition;
  if (selection.PartitionNumber > 0) {
    try {
      if (!FindPartitionWindow(sourcePath, selection.PartitionNumber, partition)) {
        FView.ShowWarning(fmt::sprintf("Partition %d was not found on this disk.", selection.PartitionNumber));
        return;
      }
    } catch (const std::exception& e) {
      FView.ShowError(e.what());
      return;
    }
    window = {partition.StartByte(), partition.LengthBytes(), partition.SectorSize};
    offsetSwitch = PartitionOffsetSwitch(partition);
  }
  std::vector<std::string> masks = ParseMaskList(GetMaskText(selection.WhatIndex, selection.MaskTexts));

  std::string startAddress;
  std::string flsPathFilter;

  FLastSrcForFls = sourcePath;
  FLastWhereMode = where;
  FLastPathFilterNorm = folderPath;
  FLastMasks = masks;
  FLastImgSwitch.clear();
  FLastSourceWindow = window;
  FLastOffsetSwitch = offsetSwitch;

  TFileSystemKind kind = fsNone;
  try {
    FLastImgSwitch = ContainerImageSwitch(DetectContainer(sourcePath));
    kind = DetectFileSystem(sourcePath, FLastImgSwitch, FLastSourceWindow);
  } catch (const std::exception& e) {
    FView.ShowError(e.what());
    return;
  }
  FLastFsSwitch = kind == fsNtfs ? " -f ntfs" : kind == fsFat32 ? " -f fat" : "";

  FStopRequested = false;
  FLastScanStopped = false;
  FLastProgressTick = 0;
  SetRunState(true);
  FRunLog.SetStatusText("Fast scan... detecting file system...");
  FRunLog.ReportProgress(0, 1000, "Fast scan starting...");
  FRunLog.ClearMemo();
  FRunLog.StartDebugLogFile();
  FRunLog.Log("Fast scan...");
  FRunLog.Log("Debug log file: " + FRunLog.DebugLogPath());
  FRunLog.Log("Where: " + selection.WhereText + " | What: " + selection.WhatText);
  if (selection.PartitionNumber > 0)
    FRunLog.Log(fmt::sprintf("Partition: %d (start sector %llu, %llu sectors)", partition.Number,
                             static_cast<unsigned long long>(partition.StartSector),
                             static_cast<unsigned long long>(partition.SectorCount)));

  const std::string fsSwitch = AsciiLower(TrimControl(FLastFsSwitch));
  const std::string imgSwitch = AsciiLower(TrimControl(FLastImgSwitch));
  // Reading through the container makes it raw for our engines; the switch stays for the tools.
  const bool sourceIsRaw = DirectlyReadsImageSwitch(imgSwitch);

  // Every body ends with one post: its completion (which may still fail), then the return to idle,
  // and only then the error box, so that the box never stands over a window that still looks busy.
  auto finish = [this](const std::function<void()>& work, std::function<void()> completion) {
    std::string error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
    }
    FQueue.Post([this, error, completion = std::move(completion)] {
      std::string message = error;
      if (message.empty()) {
        try {
          completion();
        } catch (const std::exception& e) {
          message = e.what();
        }
      }
      SetRunState(false);
      if (!message.empty()) ReportScanError(message);
    });
  };

  auto scopeFilter = [this] {
    ApplyScopeFilter(*this, FLastWhereMode, FLastPathFilterNorm, [this](const std::string& m) { FRunLog.Log(m); },
                     [this] {
                       EnrichRecycleBinResults(*this, FRunner, FToolsDir,
                                               [this](const std::string& m) { FRunLog.Log(m); });
                     });
  };

  if (fsSwitch == "-f fat") {
    StartWorker([this, finish, scopeFilter] {
      finish(
          [&] {
            FastScanFat32Direct(*this, FRunLog.Fat32Reporter(), FLastSrcForFls, FLastMasks);
            scopeFilter();
            FRunLog.Log(fmt::sprintf("Fast FAT32 records after scope filtering: %d", static_cast<int>(FFound.size())));
          },
          [this] {
            FRunLog.ReportProgress(0, 0, fmt::sprintf("Preparing FAT32 results... Found %d files.",
                                                       static_cast<int>(FFound.size())));
            FinishScanResults();
            if (!FLastScanStopped)
              FRunLog.ReportProgress(1000, 1000, fmt::sprintf("FAT32 scan finished. Found %d files.",
                                                               static_cast<int>(FFound.size())));
          });
    });
    return;
  }
  if (fsSwitch == "-f ntfs" && sourceIsRaw) {
    StartWorker([this, finish, scopeFilter] {
      finish(
          [&] {
            FastScanNtfsDirect(*this, FRunLog.NtfsReporter(), FLastSrcForFls, FLastMasks);
            scopeFilter();
            FRunLog.Log(fmt::sprintf("Fast NTFS records after scope filtering: %d", static_cast<int>(FFound.size())));
          },
          [this] { FinishScanResults(); });
    });
    return;
  }

  // Any other file system: list deleted entries with fls.
  std::string commandLine;
  try {
    RequireToolReadableImage(FLastImgSwitch);
    flsPathFilter = FLastPathFilterNorm;
    if (FLastWhereMode == swFolder || FLastWhereMode == swRecycleBin) {
      startAddress = ResolveFolderInode(FRunner, FToolsDir, FLastFsSwitch, FLastImgSwitch + FLastOffsetSwitch,
                                        [this](const std::string& m) { FRunLog.Log(m); }, sourcePath,
                                        FLastPathFilterNorm);
      flsPathFilter.clear();
      FRunLog.Log(fmt::sprintf("Resolved start directory inode: %s (path %s)", startAddress, FLastPathFilterNorm));
    }
    commandLine = QuoteCommandArg(ResolveToolPath(FToolsDir, "fls")) + FLastFsSwitch + FLastImgSwitch + FLastOffsetSwitch +
                  " -r -p -m / -d " + QuoteCommandArg(sourcePath);
    if (!TrimControl(startAddress).empty()) commandLine += " " + TrimControl(startAddress);
  } catch (const std::exception& e) {
    SetRunState(false);
    ReportScanError(e.what());
    return;
  }
  FRunLog.Log("Fallback to fls for non-NTFS scan path.");
  FRunLog.Log("> " + commandLine);
  StartWorker([this, finish, commandLine, flsPathFilter] {
    auto output = std::make_shared<std::string>();
    auto exitCode = std::make_shared<int>(0);
    finish([&] { *output = FRunner.RunCaptureText(commandLine, *exitCode); },
           [this, output, exitCode, flsPathFilter] {
             FRunLog.Log("fls completed.");
             // An invalid mask, or a source fls could not read, fails the scan like any error.
             ParseFlsOutput(*output, flsPathFilter, FLastWhereMode, FLastMasks, FFound);
             CheckFlsOutcome(*exitCode, *output);
             FinishScanResults();
           });
  });
}

void TScanDriver::CheckFlsOutcome(int exitCode, const std::string& output) {
  if (exitCode == 0 || FStopRequested) return;
  const std::string reason = LastLines(output, kFlsErrorLines);
  // What fls listed before it failed is kept; a failure that listed nothing is the scan's error.
  if (!FFound.empty()) {
    FRunLog.Log(fmt::sprintf("fls ended with exit code %d after listing %d entries: %s", exitCode,
                             static_cast<int>(FFound.size()), reason));
    return;
  }
  throw TVantrelError(fmt::sprintf("No supported file system could be read on this source (fls exit code %d): %s",
                                   exitCode, reason.empty() ? std::string("no output") : reason));
}

void TScanDriver::ReportScanError(const std::string& message) {
  FRunLog.Log("ERROR: " + message);
  FRunLog.SetStatusText("Scan failed.");
  FView.ShowError(message);
}

void TScanDriver::FinishScanResults() {
  FLastScanStopped = FStopRequested;
  FView.FillResultsList();
  if (FLastScanStopped)
    FRunLog.Log(fmt::sprintf("Scan stopped by user. Found entries: %d", static_cast<int>(FFound.size())));
}

void TScanDriver::tbStopClick() {
  FStopRequested = true;
  // A running tool ends at once: a scan keeps what it listed, a recovery reports the file in hand
  // as stopped, so a reader stuck on a failing disk never holds Stop.
  FRunner.Stop();
  FRunLog.Log("Stop requested.");
  FRunLog.SetStatusText("Stop requested...");
}

bool TScanDriver::PickRecoveryFolder(std::string& outputFolder) {
  for (;;) {
    if (!FView.PickOutputFolder(outputFolder)) return false;
    const std::string conflict = OutputFolderConflict(outputFolder, TrimControl(FLastSrcForFls));
    if (conflict.empty()) return true;
    FRunLog.Log("Output folder refused: " + conflict);
    if (!FView.RefuseOutputFolder(conflict)) return false;
  }
}

void TScanDriver::tbRecoverSelClick() {
  if (FRunning) return;
  std::vector<size_t> rows = FView.CheckedRows();
  if (rows.empty()) {
    FView.ShowWarning("Please mark at least one file for recovery.");
    return;
  }
  if (!CheckToolsFolder()) return;
  if (TrimControl(FLastSrcForFls).empty()) {
    FView.ShowWarning("Please run Scan first.");
    return;
  }
  std::vector<TFoundFile> entries;
  for (size_t row : rows)
    if (row < FFound.size()) entries.push_back(FFound[row]);
  // Their clusters hold other files now: written, they would hold those files' bytes.
  const auto overwritten = std::count_if(entries.begin(), entries.end(), IsOverwritten);
  const bool includeOverwritten = overwritten > 0 && FView.AskWriteOverwritten(static_cast<int>(overwritten));

  std::string outputFolder;
  if (!PickRecoveryFolder(outputFolder)) return;

  FStopRequested = false;
  SetRunState(true);
  FRunLog.SetStatusText("Recovering selected files...");
  StartWorker([this, entries = std::move(entries), outputFolder, includeOverwritten] {
    auto log = [this](const std::string& m) { FRunLog.Log(m); };
    TRecoveryCounts counts;
    // Small files come fast: the window hears of them a few times a second, not once each.
    auto lastPost = std::chrono::steady_clock::now() - kRecoveryProgressInterval;
    std::string error;
    try {
      counts = RecoverEntries(
          [this, log] { return OpenRecoveryReader(*this, FRunner, FToolsDir, log); }, entries,
          outputFolder, log,
          [this, &lastPost](size_t index, size_t total, const TFoundFile& entry) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPost < kRecoveryProgressInterval && index + 1 < total) return;
            lastPost = now;
            std::string text = fmt::sprintf("Recovering %d / %d: %s", static_cast<int>(index + 1),
                                            static_cast<int>(total), entry.FullPath);
            FQueue.Post([this, index, total, text] { FRunLog.ReportProgress(index, total, text); });
          },
          [this] { return FStopRequested.load(); }, includeOverwritten);
    } catch (const std::exception& e) {
      error = e.what();
    }
    FQueue.Post([this, counts, outputFolder, error] {
      if (!counts.ManifestPath.empty()) FRunLog.Log("Recovery manifest: " + counts.ManifestPath);
      FRunLog.Log(fmt::sprintf("Selected recovery %s. OK=%d, Failed=%d, Damaged=%d, Overwritten left out=%d, "
                               "No data=%d, Not attempted=%d",
                               counts.Stopped ? "stopped" : "finished", counts.OK, counts.Failed, counts.Damaged,
                               counts.Overwritten, counts.NoData, counts.NotAttempted));
      const std::string text = RecoverySummaryText(counts) + "\nOutput folder: " + outputFolder;
      FLastRecovery = counts;
      FRunLog.SetStatusText(text);
      SetRunState(false);
      if (!error.empty()) {
        FRunLog.Log("ERROR: " + error);
        FView.ShowError(error);
      }
      FView.ShowRecoveryResult(text, outputFolder);
    });
  });
}

void TScanDriver::tbRecoverAllClick() {
  if (FRunning) return;
  if (!CheckToolsFolder()) return;
  if (TrimControl(FLastSrcForFls).empty()) {
    FView.ShowWarning("Please run Scan first.");
    return;
  }
  std::string outputFolder;
  if (!PickRecoveryFolder(outputFolder)) return;

  FStopRequested = false;
  SetRunState(true);
  FRunLog.ClearMemo();
  FRunLog.Log("Running tsk_recover (bulk recovery)...");
  FRunLog.SetStatusText("Recovering (bulk recover)...");
  std::string commandLine;
  try {
    RequireToolReadableImage(FLastImgSwitch);
    commandLine = QuoteCommandArg(ResolveToolPath(FToolsDir, "tsk_recover")) + FLastFsSwitch + FLastImgSwitch +
                  FLastOffsetSwitch + " " +
                  QuoteCommandArg(TrimControl(FLastSrcForFls)) + " " + QuoteCommandArg(outputFolder);
  } catch (const std::exception& e) {
    SetRunState(false);
    FView.ShowError(e.what());
    return;
  }
  FRunLog.Log("> " + commandLine);
  StartWorker([this, commandLine] {
    try {
      FRunner.RunCaptureTextToMemo(commandLine, [this](const std::vector<std::string>& lines) {
        FQueue.Post([this, lines] {
          FView.ClearLogMemo();
          for (const std::string& line : lines) FView.AppendLogMemo(line);
        });
      });
      FQueue.Post([this] {
        FRunLog.Log("tsk_recover finished.");
        FRunLog.SetStatusText("Bulk recovery finished.");
        SetRunState(false);
        FView.ShowInformation("Bulk recovery finished. Check destination folder.");
      });
    } catch (const std::exception& e) {
      std::string message = e.what();
      FQueue.Post([this, message] {
        FRunLog.SetStatusText("Bulk recovery failed.");
        SetRunState(false);
        FView.ShowError(message);
      });
    }
  });
}

}  // namespace vantrel
