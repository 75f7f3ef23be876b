#include "tools/process_runner.h"

#include <fcntl.h>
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

#include "platform/fd_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "scan/text.h"

extern char** environ;

namespace vantrel {

namespace {

constexpr size_t kReadSize = 4096;
constexpr int kWaitSliceMs = 50;
// The output pipe of a piped child: 1 MiB, the most any user may ask for by default.
constexpr int kPipedOutputSize = 1 << 20;

void MakePipe(TUniqueFd& readEnd, TUniqueFd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) RaiseLastOSError(errno);
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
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

}  // namespace

pid_t TTSKRunner::Start(std::vector<std::string> args, int stdinFd, int stdoutFd, int stderrFd) {
  if (args.empty() || args.front().empty() || args.front().front() != '/') RaiseLastOSError(ENOENT);
  std::vector<char*> argv = CStrings(args);
  TChildSetup setup;
  setup.Program = args.front().c_str();
  setup.Argv = argv.data();
  setup.Envp = environ;
  setup.Parent = getpid();
  setup.StdFds[0] = stdinFd;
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
  if (ReadFull(execErrorRead.Get(), &execError, sizeof execError) == static_cast<ssize_t>(sizeof execError)) {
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
        // Every writer is gone: nothing more can come, and Finish waits for the child's end.
        if (n == 0) break;
        if (errno != EINTR) pipeOpen = false;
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

TTSKRunner::TPipedChild TTSKRunner::StartPiped(const std::vector<std::string>& args) {
  TUniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite);
  MakePipe(outRead, outWrite);
  // A child that streams file content can run a whole frame ahead of the reader instead of waking
  // it every 64 KiB; where the system refuses the size the default pipe stays.
  fcntl(outRead.Get(), F_SETPIPE_SZ, kPipedOutputSize);
  MakePipe(errRead, errWrite);
  TPipedChild child;
  child.Pid = Start(args, inRead.Get(), outWrite.Get(), errWrite.Get());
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
  errorText = TrimControl(std::string(errorBytes.begin(), errorBytes.end()));
  return exitCode;
}

void TTSKRunner::Stop() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FProc != 0) kill(FProc, SIGKILL);
}

bool WriteToPipe(int fd, const std::string& text) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const bool ok = WriteFull(fd, text.data(), text.size()) == text.size();
  if (!ok) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace vantrel
