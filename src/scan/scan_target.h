#pragma once
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "scan/found_file.h"
#include "scan/fs_detect.h"
#include "scan/run_log.h"
#include "scan/scan_source.h"

namespace vantrel {

// What one scan reads and looks for. Made whole on the main thread before the scan starts and not
// changed after: the worker, the recovery readers and the preview each read their own copy.
// Every member has an initializer, so a target may be written with only the fields it needs.
struct TScanTarget {
  std::string SourcePath{};
  TContainerKind Container = ckRaw;
  // The partition scanned (offsets from the start of the whole source), or the whole source.
  TSourceWindow Window{};
  // fsNone: the reader child tells the file system itself.
  TFileSystemKind FileSystem = fsNone;
  TScanWhere Where = swDisk;
  std::string FolderPath{};  // the folder a Folder or Recycle Bin scan is cut down to
  std::vector<std::string> Masks{};

  // Whether the scan reads a window of the source rather than all of it.
  bool HasWindow() const { return Window.Offset > 0 || Window.Length > 0; }
};

// What one run of an engine is given besides its target: when to stop, and where its log lines
// and progress go. Both calls of the reporter return at once.
struct TScanContext {
  virtual ~TScanContext() = default;

  // Asked between records, chunks and folders; a run that sees it true keeps what it found.
  virtual bool StopRequested() const { return Stop.stop_requested(); }

  std::stop_token Stop;
  TScanReporter Reporter;
};

// What an engine hands back when its run ends: the files found and the run's counters.
template <typename TStatistics>
struct TScanResult {
  std::vector<TFoundFile> Found;
  TStatistics Statistics;
};

}  // namespace vantrel
