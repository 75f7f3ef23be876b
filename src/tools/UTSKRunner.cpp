/*
 * Runs external tool command lines as child processes and collects what they write. Start spawns
 * through posix_spawnp with pipes or given descriptors on standard input, output and error, a
 * reset signal state and, for an absolute program, an LD_LIBRARY_PATH naming the program's folder.
 * It records the pid so Stop can kill the child from another thread, and Finish forgets the pid
 * and reaps the child. The Run methods wrap Start and Finish around reading the pipes, while
 * StartPiped and EndPiped hand the pipes to the caller in between. Output bytes become UTF-8
 * through DecodeToolOutput, which keeps valid UTF-8 or picks the best-scoring code page.
 */
#include "tools/UTSKRunner.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/text.h"
#include "tools/command_line.h"

extern char** environ;

namespace vantrel {

namespace {

// Bytes per read for text output and for draining a pipe after the child has ended.
constexpr size_t kReadSize = 4096;
// File contents come in larger pieces: one read per pipe buffer.
constexpr size_t kBinaryReadSize = 65536;
// The longest wait on a quiet pipe before checking again whether the child has ended.
constexpr int kWaitSliceMs = 50;

// Owns one descriptor, closed on destruction or by Reset. Release hands the descriptor over, and
// the receiver must close it.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

void MakePipe(TFd& readEnd, TFd& writeEnd) {
  int fds[2];
  // Both ends get O_CLOEXEC. Start's dup2 actions place copies without that flag on 0, 1 and 2 in
  // the child.
  if (pipe2(fds, O_CLOEXEC) != 0) RaiseLastOSError(errno);
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
}

// The parent's environment, with LD_LIBRARY_PATH pointing at the folder of an absolute program path
// so that a tool loads the libtsk written next to it.
std::vector<std::string> ChildEnvironment(const std::string& program) {
  std::vector<std::string> env;
  // Only an absolute program gets the folder. A bare or relative name, searched in PATH, keeps the
  // inherited LD_LIBRARY_PATH unchanged.
  bool replace = !program.empty() && program.front() == '/';
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (replace && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  if (replace) {
    // An existing LD_LIBRARY_PATH is dropped, not extended: "/opt/tsk/fls" gives
    // "LD_LIBRARY_PATH=/opt/tsk".
    std::string dir = std::filesystem::path(program).parent_path().string();
    env.push_back("LD_LIBRARY_PATH=" + (dir.empty() ? std::string("/") : dir));
  }
  return env;
}

// The pointers point into the items' buffers and end with a null, as exec expects. items must stay
// alive and unchanged until the spawn returns.
std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Whether the child has ended, without reaping it (so its pid cannot be reused yet).
bool ChildEnded(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // A failure other than EINTR, such as no such child, counts as ended, so wait loops stop. While
  // the child runs, si_pid stays 0 from the memset.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

// Reads whatever is left in the pipe without waiting for writers that are still alive.
void DrainPipe(int fd, std::vector<uint8_t>& captured) {
  int flags = fcntl(fd, F_GETFL);
  // The descriptor stays non-blocking afterwards.
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  uint8_t buffer[kReadSize];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file, or EAGAIN once the pipe is empty, ends the drain.
    if (n <= 0) break;
    captured.insert(captured.end(), buffer, buffer + n);
  }
}

// Converts with iconv into a buffer of three bytes per input byte plus 16, enough for one-byte
// code pages; E2BIG doubles the buffer. When the charset cannot be opened, each byte goes to
// AppendUtf8 as a code point.
std::string DecodeWithCharset(const std::vector<uint8_t>& bytes, const char* charset) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (uint8_t b : bytes) AppendUtf8(out, b);
    return out;
  }
  out.resize(bytes.size() * 3 + 16);
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
  size_t inLeft = bytes.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    // A call that does not fail has converted all the input.
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // A byte the code page does not define: one replacement character, then go on after it.
    size_t used = static_cast<size_t>(dst - out.data());
    out.resize(used);
    out += "\xEF\xBF\xBD";
    out.resize(out.size() + inLeft * 3 + 16);
    dst = out.data() + used + 3;
    outLeft = out.size() - used - 3;
    ++in;
    --inLeft;
    // Clears iconv's shift state before converting the bytes after the skipped one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

// Decodes bytes that passed IsValidUtf8; overlong forms, surrogates and values above U+10FFFF
// (which that test does not look for) become U+FFFD.
std::string DecodeValidUtf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Lead bytes passed IsValidUtf8, so the continuation bytes are present. The mask keeps the
    // lead's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes.
    size_t extra = b <= 0xDF ? 1 : b <= 0xEF ? 2 : 3;
    char32_t cp = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    // Example: E0 80 80 passes IsValidUtf8 but decodes to 0, which is below 0x800, so it becomes
    // U+FFFD.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    bool bad = cp < kMinimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
    AppendUtf8(out, bad ? U'\uFFFD' : cp);
    i += extra + 1;
  }
  return out;
}

// Rates one decoded character for choosing a code page. Cyrillic (U+0400 to U+052F) earns 6, so a
// Cyrillic reading outweighs one that scores 0. Letters, digits and the listed ASCII punctuation
// earn 1. Replacement characters, controls and box drawing (U+2500 to U+257F) cost points.
int ScoreCodeUnit(char32_t c) {
  if (c >= 0x0400 && c <= 0x052F) return 6;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
  if ((c >= 32 && c <= 41) || (c >= 43 && c <= 46) || c == 59 || c == 61 || c == 64 || c == 91 ||
      (c >= 93 && c <= 95) || c == 123 || c == 125 || c == 126) {
    return 1;
  }
  if (c == 47 || c == 58 || c == 92) return 1;
  if (c == 0xFFFD) return -20;
  if (c < 0x20) return -10;
  if (c >= 0x2500 && c <= 0x257F) return -6;
  return 0;
}

// CR, LF and CRLF each end one line, and a final line without an ending is kept. "a\r\nb\n\nc"
// gives "a", "b", "", "c"; a trailing newline adds no empty line.
std::vector<std::string> SplitMemoLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// Actions run in order, so a stdinFd replaces /dev/null when both are given. closefrom(3) leaves
// the child no extra pipe ends that would hold back end of file for the parent.
pid_t TTSKRunner::Start(const std::string& commandLine, int stdoutFd, int stderrFd, bool nullStdin, int stdinFd) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  // An empty command line raises ENOENT.
  if (args.empty()) RaiseLastOSError(ENOENT);
  std::vector<std::string> env = ChildEnvironment(args.front());
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (nullStdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling and nothing blocked, whatever the caller set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the defaults above are not applied.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // glibc reports a failed exec as the return value, never as a child that exits.
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, not -1 and errno.
  if (rc != 0) RaiseLastOSError(rc);
  std::lock_guard<std::mutex> lock(FLock);
  // Only the latest started child is recorded, under FLock, for Stop to find.
  FProc = pid;
  return pid;
}

// Reads while data keeps coming and checks whether the child has ended only after a poll timeout
// or once the pipe is closed. After the child ends, the rest is drained without blocking, because
// a descendant may still hold the write end.
void TTSKRunner::CaptureUntilExit(pid_t pid, int pipeFd, std::vector<uint8_t>& captured) {
  uint8_t buffer[kReadSize];
  bool pipeOpen = true;
  for (;;) {
    if (pipeOpen) {
      pollfd p{pipeFd, POLLIN, 0};
      int ready = poll(&p, 1, kWaitSliceMs);
      if (ready > 0) {
        ssize_t n = read(pipeFd, buffer, sizeof buffer);
        if (n > 0) {
          captured.insert(captured.end(), buffer, buffer + n);
          continue;
        }
        // End of file, or a read error, stops polling the pipe. The loop then only sleeps between
        // checks on the child.
        if (n == 0 || errno != EINTR) pipeOpen = false;
      }
    } else {
      poll(nullptr, 0, kWaitSliceMs);
    }
    if (ChildEnded(pid)) break;
  }
  DrainPipe(pipeFd, captured);
}

// The pid is forgotten before reaping, so a later Stop cannot kill a reused pid. Blocks until the
// child exits and returns its exit status; death by a signal or a failing wait gives 1.
int TTSKRunner::Finish(pid_t pid) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FProc = 0;
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

std::string TTSKRunner::RunCaptureText(const std::string& commandLine) {
  int exitCode = 0;
  return RunCaptureText(commandLine, exitCode);
}

std::string TTSKRunner::RunCaptureText(const std::string& commandLine, int& exitCode) {
  TFd readEnd;
  TFd writeEnd;
  MakePipe(readEnd, writeEnd);
  // Standard output and error share one pipe, so their text comes interleaved. The parent closes
  // its write end, so only the child holds one.
  pid_t pid = Start(commandLine, writeEnd.Get(), writeEnd.Get(), true);
  writeEnd.Reset();
  std::vector<uint8_t> captured;
  try {
    CaptureUntilExit(pid, readEnd.Get(), captured);
  } catch (...) {
    Stop();
    Finish(pid);
    throw;
  }
  exitCode = Finish(pid);
  return DecodeToolOutput(captured);
}

void TTSKRunner::RunCaptureTextToMemo(
    const std::string& commandLine,
    const std::function<void(const std::vector<std::string>& lines)>& replaceMemoLines) {
  replaceMemoLines(SplitMemoLines(RunCaptureText(commandLine)));
}

void TTSKRunner::RunCaptureBinary(const std::string& commandLine,
                                  const std::function<void(const uint8_t* data, size_t size)>& sink) {
  TFd outRead;
  TFd outWrite;
  TFd errRead;
  TFd errWrite;
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);
  pid_t pid = Start(commandLine, outWrite.Get(), errWrite.Get(), true);
  outWrite.Reset();
  errWrite.Reset();
  std::vector<uint8_t> errorBytes;
  try {
    uint8_t buffer[kBinaryReadSize];
    pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {errRead.Get(), POLLIN, 0}};
    // Both pipes are read to their end: a child may write its error text at any time, and one
    // that fills a pipe nobody reads would never end.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      // A poll error other than EINTR raises; the catch then kills and reaps the child.
      if (poll(fds, 2, kWaitSliceMs) < 0 && errno != EINTR) RaiseLastOSError(errno);
      for (pollfd& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file or an error drops the pipe; poll ignores a negative descriptor.
        if (n <= 0) {
          p.fd = -1;
          continue;
        }
        if (&p == &fds[0]) sink(buffer, static_cast<size_t>(n));
        else errorBytes.insert(errorBytes.end(), buffer, buffer + n);
      }
    }
  } catch (...) {
    Stop();
    Finish(pid);
    throw;
  }
  const int exitCode = Finish(pid);
  const std::string errorText = TrimControl(DecodeToolOutput(errorBytes));
  // Any error text fails the run, even with exit code 0, and its text wins over the exit code.
  if (exitCode == 0 && errorText.empty()) return;
  if (!errorText.empty()) throw TVantrelError(errorText);
  throw TVantrelError(fmt::sprintf("Process failed, exit code %d", exitCode));
}

// The child's ends are closed when the TFd objects leave scope, so only the child holds them. The
// caller owns Input, Output and Errors until EndPiped. If Start throws, all six ends close.
TTSKRunner::TPipedChild TTSKRunner::StartPiped(const std::string& commandLine) {
  TFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite);
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);
  TPipedChild child;
  child.Pid = Start(commandLine, outWrite.Get(), errWrite.Get(), false, inRead.Get());
  child.Input = inWrite.Release();
  child.Output = outRead.Release();
  child.Errors = errRead.Release();
  return child;
}

int TTSKRunner::EndPiped(TPipedChild& child, std::string& errorText) {
  // Closing Input gives the child end of input. Output is closed without reading what is left in
  // it.
  for (int* fd : {&child.Input, &child.Output}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::vector<uint8_t> errorBytes;
  int exitCode = 1;
  // Without a started child the result is exit code 1 and empty error text.
  if (child.Pid > 0) {
    CaptureUntilExit(child.Pid, child.Errors, errorBytes);
    exitCode = Finish(child.Pid);
    child.Pid = 0;
  }
  if (child.Errors >= 0) close(child.Errors);
  child.Errors = -1;
  errorText = TrimControl(DecodeToolOutput(errorBytes));
  return exitCode;
}

// May run on another thread. It kills only the child Start recorded and Finish has not yet
// cleared; otherwise it does nothing.
void TTSKRunner::Stop() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FProc != 0) kill(FProc, SIGKILL);
}

// Checks structure only: lead bytes C2 to F4, each followed by its 10xxxxxx continuation bytes. A
// sequence cut off at the end fails, so a lone C3 gives false.
bool IsValidUtf8(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t b = bytes[i];
    size_t extra;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The sum of ScoreCodeUnit over the text's characters.
int ScoreDecodedText(const std::string& text) {
  int score = 0;
  for (char32_t c : Utf8ToCodePoints(text)) {
    // A character above U+FFFF is two UTF-16 units, neither of which scores.
    if (c <= 0xFFFF) score += ScoreCodeUnit(c);
  }
  return score;
}

std::string DecodeToolOutput(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "";
  std::vector<std::string> candidates;
  if (IsValidUtf8(bytes)) {
    // Valid UTF-8 is taken as it is: scored against the code pages, each of its multi-byte letters
    // would count as two code-page letters, and UTF-8 Cyrillic or accented names would come out
    // as CP1251 mojibake. Text in a code page is almost never valid UTF-8 by chance.
    std::string utf8 = DecodeValidUtf8(bytes);
    if (utf8.find("\xEF\xBF\xBD") == std::string::npos) return utf8;
    candidates.push_back(std::move(utf8));
  }
  // Ties keep the earlier candidate, since only a higher score replaces it. The order is UTF-8
  // with replacement characters, then CP437, CP1252, CP1251 and CP866.
  for (const char* charset : {"CP437", "CP1252", "CP1251", "CP866"}) {
    candidates.push_back(DecodeWithCharset(bytes, charset));
  }
  size_t best = 0;
  int bestScore = ScoreDecodedText(candidates[0]);
  for (size_t i = 1; i < candidates.size(); ++i) {
    int score = ScoreDecodedText(candidates[i]);
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  // If the winner is empty, the bytes are decoded again as CP1252.
  if (candidates[best].empty()) return DecodeWithCharset(bytes, "CP1252");
  return std::move(candidates[best]);
}

// Empty after trimming gives "". Otherwise the path is made absolute against the current folder,
// and the trimmed text is returned unchanged when that fails.
std::string ToLongPath(const std::string& path) {
  std::string trimmed = TrimControl(path);
  if (trimmed.empty()) return "";
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(trimmed, ec);
  return ec ? trimmed : full.string();
}

// True only for a directory, and stat follows symbolic links.
bool LongPathDirExists(const std::string& path) {
  std::string full = ToLongPath(path);
  struct stat st;
  return !full.empty() && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vantrel
