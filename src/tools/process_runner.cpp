#include "tools/process_runner.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "scan/text.h"
#include "tools/command_line.h"

extern char** environ;

namespace vantrel {

namespace {

constexpr size_t kReadSize = 4096;
// File contents come in larger pieces: one read per pipe buffer.
constexpr size_t kBinaryReadSize = 65536;
constexpr int kWaitSliceMs = 50;
// The output pipe of a piped child: 1 MiB, the most any user may ask for by default.
constexpr int kPipedOutputSize = 1 << 20;

void MakePipe(TUniqueFd& readEnd, TUniqueFd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) RaiseLastOSError(errno);
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
}

// The parent's environment, with LD_LIBRARY_PATH pointing at the folder of an absolute program path
// so that a tool loads the libtsk written next to it.
std::vector<std::string> ChildEnvironment(const std::string& program) {
  std::vector<std::string> env;
  bool replace = !program.empty() && program.front() == '/';
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (replace && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  if (replace) {
    std::string dir = std::filesystem::path(program).parent_path().string();
    env.push_back("LD_LIBRARY_PATH=" + (dir.empty() ? std::string("/") : dir));
  }
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// A program name without "/" is looked up on $PATH, as a shell would, before the fork.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  int firstError = ENOENT;
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      firstError = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  RaiseLastOSError(firstError);
}

// Everything the child needs, prepared before the fork: between fork and exec it may only make
// system calls, since another thread of the parent may have held a lock at the moment of the fork.
struct TChildSetup {
  const char* Program = nullptr;
  char** Argv = nullptr;
  char** Envp = nullptr;
  pid_t Parent = 0;
  int StdFds[3] = {-1, -1, -1};  // -1 leaves the parent's own
  int ExecErrorFd = -1;           // close-on-exec; gets errno when exec fails
  int MaxFd = 65536;
};

// A descriptor below 3 moved up, so that setting up 0, 1 and 2 cannot overwrite it.
int AboveStdFds(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) _exit(127);
  return moved;
}

// Closes the descriptors first..last (-1: all above first), one by one where the kernel has no
// close_range.
void CloseRange(int first, int last, int maxFd) {
  if (last >= 0 && last < first) return;
  unsigned end = last < 0 ? ~0U : static_cast<unsigned>(last);
  if (close_range(static_cast<unsigned>(first), end, 0) == 0) return;
  for (int fd = first; fd < maxFd && (last < 0 || fd <= last); ++fd) close(fd);
}

[[noreturn]] void ExecChild(TChildSetup& setup) {
  // The tool dies with the program, also when the program is killed. The death signal belongs to the
  // thread that forked: that thread waits in the capture until the child has ended, so it cannot end
  // first and the signal only comes with the end of the whole program. A parent that died before
  // this call is caught by the pid check (the child was re-parented by then).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != setup.Parent) _exit(127);

  // The child starts with default signal handling and nothing blocked, whatever the caller set.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int errorFd = AboveStdFds(setup.ExecErrorFd);
  int fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = AboveStdFds(setup.StdFds[i]);
  for (int i = 0; i < 3; ++i) {
    if (fds[i] >= 0 && dup2(fds[i], i) < 0) _exit(127);
  }
  // Only 0, 1, 2 reach the tool (and the exec error pipe, closed by the exec itself).
  CloseRange(3, errorFd - 1, setup.MaxFd);
  CloseRange(errorFd + 1, -1, setup.MaxFd);
  execve(setup.Program, setup.Argv, setup.Envp);
  int error = errno;
  [[maybe_unused]] ssize_t written = write(errorFd, &error, sizeof error);
  _exit(127);
}

// Whether the child has ended, without reaping it (so its pid cannot be reused yet).
bool ChildEnded(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

// Reads whatever is left in the pipe without waiting for writers that are still alive.
void DrainPipe(int fd, std::vector<uint8_t>& captured) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  uint8_t buffer[kReadSize];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    captured.insert(captured.end(), buffer, buffer + n);
  }
}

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
    size_t extra = b <= 0xDF ? 1 : b <= 0xEF ? 2 : 3;
    char32_t cp = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    bool bad = cp < kMinimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
    AppendUtf8(out, bad ? U'\uFFFD' : cp);
    i += extra + 1;
  }
  return out;
}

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

pid_t TTSKRunner::Start(const std::string& commandLine, int stdoutFd, int stderrFd, bool nullStdin, int stdinFd) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty()) RaiseLastOSError(ENOENT);
  const std::string program = FindProgram(args.front());
  std::vector<std::string> env = ChildEnvironment(args.front());
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);
  TChildSetup setup;
  setup.Program = program.c_str();
  setup.Argv = argv.data();
  setup.Envp = envp.data();
  setup.Parent = getpid();
  TUniqueFd devNull(nullStdin ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1);
  if (nullStdin && devNull.Get() < 0) RaiseLastOSError(errno);
  setup.StdFds[0] = stdinFd >= 0 ? stdinFd : devNull.Get();
  setup.StdFds[1] = stdoutFd;
  setup.StdFds[2] = stderrFd;
  TUniqueFd execErrorRead;
  TUniqueFd execErrorWrite;
  MakePipe(execErrorRead, execErrorWrite);
  setup.ExecErrorFd = execErrorWrite.Get();
  rlimit limit{};
  setup.MaxFd = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
                    ? static_cast<int>(limit.rlim_cur)
                    : 65536;

  // No handler of ours may run in the child between fork and the reset of its signals.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) ExecChild(setup);
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) RaiseLastOSError(forkError);
  // The pipe breaks at the exec; an errno arrives instead when the exec failed.
  execErrorWrite.Reset();
  int execError = 0;
  ssize_t n;
  do {
    n = read(execErrorRead.Get(), &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof execError)) {
    Finish(pid);
    RaiseLastOSError(execError);
  }
  std::lock_guard<std::mutex> lock(FLock);
  FProc = pid;
  return pid;
}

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
        if (n == 0 || errno != EINTR) pipeOpen = false;
      }
    } else {
      poll(nullptr, 0, kWaitSliceMs);
    }
    if (ChildEnded(pid)) break;
  }
  DrainPipe(pipeFd, captured);
}

int TTSKRunner::Finish(pid_t pid, int* endSignal) {
  if (endSignal != nullptr) *endSignal = 0;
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
  if (r == pid && WIFSIGNALED(status) && endSignal != nullptr) *endSignal = WTERMSIG(status);
  return 1;
}

std::string TTSKRunner::RunCaptureText(const std::string& commandLine) {
  int exitCode = 0;
  return RunCaptureText(commandLine, exitCode);
}

std::string TTSKRunner::RunCaptureText(const std::string& commandLine, int& exitCode) {
  TUniqueFd readEnd;
  TUniqueFd writeEnd;
  MakePipe(readEnd, writeEnd);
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
  TUniqueFd outRead;
  TUniqueFd outWrite;
  TUniqueFd errRead;
  TUniqueFd errWrite;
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
      if (poll(fds, 2, kWaitSliceMs) < 0 && errno != EINTR) RaiseLastOSError(errno);
      for (pollfd& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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
  if (exitCode == 0 && errorText.empty()) return;
  if (!errorText.empty()) throw TVantrelError(errorText);
  throw TVantrelError(fmt::sprintf("Process failed, exit code %d", exitCode));
}

TTSKRunner::TPipedChild TTSKRunner::StartPiped(const std::string& commandLine) {
  TUniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite);
  MakePipe(outRead, outWrite);
  // A child that streams file content can run a whole frame ahead of the reader instead of waking
  // it every 64 KiB; where the system refuses the size the default pipe stays.
  fcntl(outRead.Get(), F_SETPIPE_SZ, kPipedOutputSize);
  MakePipe(errRead, errWrite);
  TPipedChild child;
  child.Pid = Start(commandLine, outWrite.Get(), errWrite.Get(), false, inRead.Get());
  child.Input = inWrite.Release();
  child.Output = outRead.Release();
  child.Errors = errRead.Release();
  return child;
}

int TTSKRunner::EndPiped(TPipedChild& child, std::string& errorText, int* endSignal) {
  if (endSignal != nullptr) *endSignal = 0;
  for (int* fd : {&child.Input, &child.Output}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::vector<uint8_t> errorBytes;
  int exitCode = 1;
  if (child.Pid > 0) {
    CaptureUntilExit(child.Pid, child.Errors, errorBytes);
    exitCode = Finish(child.Pid, endSignal);
    child.Pid = 0;
  }
  if (child.Errors >= 0) close(child.Errors);
  child.Errors = -1;
  errorText = TrimControl(DecodeToolOutput(errorBytes));
  return exitCode;
}

void TTSKRunner::Stop() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FProc != 0) kill(FProc, SIGKILL);
}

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
  if (candidates[best].empty()) return DecodeWithCharset(bytes, "CP1252");
  return std::move(candidates[best]);
}

std::string ToLongPath(const std::string& path) {
  std::string trimmed = TrimControl(path);
  if (trimmed.empty()) return "";
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(trimmed, ec);
  return ec ? trimmed : full.string();
}

bool LongPathDirExists(const std::string& path) {
  std::string full = ToLongPath(path);
  struct stat st;
  return !full.empty() && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vantrel
