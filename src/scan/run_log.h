#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scan/main_thread_queue.h"
#include "scan/scan_view.h"

namespace vantrel {

// How an engine on a worker thread reaches the run log and the progress bar. Both calls return
// at once; the work happens on the main thread.
struct TScanReporter {
  std::function<void(const std::string& message)> SafeLog;
  std::function<void(uint64_t position, uint64_t maximum, const std::string& message)> SafeProgress;
};

// The run log: time-stamped lines in the window's memo and in the debug log file, the progress
// bar and the status text.
class TRunLog {
 public:
  static constexpr const char* kDebugLogFileName = "Undelra_fastscan_debug.log";

  TRunLog(TMainThreadQueue& queue, TScanView& view, std::string debugLogPath = DefaultDebugLogPath());

  // The debug log file: DebugLogPathFor the running program's folder.
  static std::string DefaultDebugLogPath();
  // Beside a program in `programDir` when that folder is writable and no system folder of programs
  // (a build tree); else in the user's state folder (StateDir), or in the private temporary folder
  // when there is none. Empty when no folder can be had.
  static std::string DebugLogPathFor(const std::string& programDir);
  const std::string& DebugLogPath() const { return FDebugLogPath; }

  // Any thread; off the main thread the line is posted and written later, with the main thread's time.
  void Log(const std::string& message);
  // Replaces the debug log file with one holding only the UTF-8 byte order mark.
  void StartDebugLogFile();
  void ClearMemo();
  // Main thread only.
  void ReportProgress(uint64_t position, uint64_t maximum, const std::string& text);
  void SetStatusText(const std::string& text);

  // The forwarding of the direct NTFS scan: both post.
  TScanReporter NtfsReporter();
  // The forwarding of the FAT32 walk: lines are appended to the file from the worker too, and
  // "FAT32 DBG " lines go nowhere else.
  TScanReporter Fat32Reporter();

  // "hh:nn:ss" + two blanks + message, in local time.
  static std::string FormatLogLine(const std::string& message);
  // The bar position for a progress report: -1 for marquee (maximum 0), else 0..1000.
  static int ProgressBarPosition(uint64_t position, uint64_t maximum);
  // Appends line + CR LF under an exclusive lock taken without waiting; failures drop the line.
  void AppendToDebugLogFile(const std::string& line);

 private:
  // A line from a worker, shown and written by the main thread with the others that came with it.
  void QueueWorkerLine(const std::string& message);
  void TakeWorkerLines();
  void AppendBytesToDebugLogFile(const std::string& bytes);

  TMainThreadQueue& FQueue;
  TScanView& FView;
  std::string FDebugLogPath;
  std::mutex FWorkerLock;
  std::vector<std::string> FWorkerLines;  // under FWorkerLock
};

}  // namespace vantrel
