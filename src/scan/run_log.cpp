#include "scan/run_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "platform/state_dir.h"
#include "scan/text.h"
#include "vantrel_config.h"

namespace vantrel {

namespace {

// The debug log, opened for writing: created 0600 (its lines name the user's files), never through
// a symlink planted at its name, never waiting on a FIFO there, and only when it is a plain file.
int OpenDebugLog(const std::string& path, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& bytes) { return WriteFull(fd, bytes.data(), bytes.size()) == bytes.size(); }

// Where installed programs live: never a place for a log, also when root may write there.
bool IsSystemProgramFolder(const std::string& dir) {
  return dir == VANTREL_INSTALL_BINDIR || dir == "/bin" || dir == "/sbin" || dir == "/usr" ||
         dir.rfind("/usr/", 0) == 0;
}

}  // namespace

TRunLog::TRunLog(TMainThreadQueue& queue, TScanView& view, std::string debugLogPath)
    : FQueue(queue), FView(view), FDebugLogPath(std::move(debugLogPath)) {}

std::string TRunLog::DefaultDebugLogPath() { return DebugLogPathFor(ProgramDir()); }

std::string TRunLog::DebugLogPathFor(const std::string& programDir) {
  if (access(programDir.c_str(), W_OK) == 0 && !IsSystemProgramFolder(programDir))
    return JoinPath(programDir, kDebugLogFileName);
  std::string dir = StateDir();
  if (dir.empty()) {
    try {
      dir = PrivateTempDir();
    } catch (const std::exception&) {
      return {};
    }
  }
  return JoinPath(dir, kDebugLogFileName);
}

std::string TRunLog::FormatLogLine(const std::string& message) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // Names from a volume may hold any character: a log line is always exactly one line, on whichever
  // path it reaches the file.
  return fmt::format("{:02}:{:02}:{:02}  {}", local.tm_hour, local.tm_min, local.tm_sec, EscapeControlChars(message));
}

void TRunLog::Log(const std::string& message) {
  if (!FQueue.IsMainThread()) {
    QueueWorkerLine(message);
    return;
  }
  std::string line = FormatLogLine(message);
  FView.AppendLogMemo(line);
  AppendToDebugLogFile(line);
}

void TRunLog::QueueWorkerLine(const std::string& message) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(FWorkerLock);
    first = FWorkerLines.empty();
    FWorkerLines.push_back(message);
  }
  // Lines from a worker come in bursts (one per recovered file): one task takes all that arrived
  // before it ran, and they reach the file in one append.
  if (first) FQueue.Post([this] { TakeWorkerLines(); });
}

void TRunLog::TakeWorkerLines() {
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> lock(FWorkerLock);
    messages.swap(FWorkerLines);
  }
  std::string lines;
  for (const std::string& message : messages) {
    std::string line = FormatLogLine(message);
    FView.AppendLogMemo(line);
    lines += line;
    lines += "\r\n";
  }
  AppendBytesToDebugLogFile(lines);
}

void TRunLog::AppendToDebugLogFile(const std::string& line) { AppendBytesToDebugLogFile(line + "\r\n"); }

void TRunLog::AppendBytesToDebugLogFile(const std::string& bytes) {
  int fd = OpenDebugLog(FDebugLogPath, O_APPEND);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    WriteAll(fd, bytes);
    flock(fd, LOCK_UN);
  }
  close(fd);
}

void TRunLog::StartDebugLogFile() {
  int fd = OpenDebugLog(FDebugLogPath, 0);
  if (fd < 0) return;
  // A log left by an earlier version may be readable by others; each scan starts a private one.
  fchmod(fd, 0600);
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  WriteAll(fd, "\xEF\xBB\xBF");
  close(fd);
}

void TRunLog::ClearMemo() { FView.ClearLogMemo(); }

int TRunLog::ProgressBarPosition(uint64_t position, uint64_t maximum) {
  if (maximum == 0) return -1;
  double scaled = std::nearbyint(static_cast<double>(position) / static_cast<double>(maximum) * 1000.0);
  if (scaled < 0) return 0;
  if (scaled > 1000) return 1000;
  return static_cast<int>(scaled);
}

void TRunLog::ReportProgress(uint64_t position, uint64_t maximum, const std::string& text) {
  int bar = ProgressBarPosition(position, maximum);
  FView.SetProgress(bar < 0, bar < 0 ? 0 : bar);
  if (!text.empty()) SetStatusText(text);
}

void TRunLog::SetStatusText(const std::string& text) { FView.SetStatusText(text); }

TScanReporter TRunLog::NtfsReporter() {
  TScanReporter reporter;
  reporter.SafeLog = [this](const std::string& message) { QueueWorkerLine(message); };
  reporter.SafeProgress = [this](uint64_t position, uint64_t maximum, const std::string& message) {
    FQueue.Post([this, position, maximum, message] { ReportProgress(position, maximum, message); });
  };
  return reporter;
}

TScanReporter TRunLog::Fat32Reporter() {
  TScanReporter reporter = NtfsReporter();
  reporter.SafeLog = [this](const std::string& message) {
    AppendToDebugLogFile(FormatLogLine(message));
    if (message.rfind("FAT32 DBG ", 0) != 0) QueueWorkerLine(message);
  };
  return reporter;
}

}  // namespace vantrel
