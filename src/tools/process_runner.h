#pragma once
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

// Runs the reader child (src/reader) and talks to it through pipes. The child gets an argument
// vector, never a shell, and dies with the program. One child at a time.
class TTSKRunner {
 public:
  // Kills the running child, if any; it then counts as ended with exit code 1. Returns at once.
  void Stop();

  // A child that goes on running while the caller talks to it through its standard input and
  // output; its standard error is collected by EndPiped. It is the runner's running child until
  // then, so Stop ends it too.
  struct TPipedChild {
    pid_t Pid = 0;
    int Input = -1;   // the child's standard input, for writing
    int Output = -1;  // the child's standard output, for reading
    int Errors = -1;  // the child's standard error
  };
  // Runs `args` (args[0] an absolute program path). Throws "System Error.  Code: %d." when the
  // pipes cannot be made or the program cannot be started.
  TPipedChild StartPiped(const std::vector<std::string>& args);
  // Closes the pipes, waits for the child and returns its exit code (1 when killed) and, in
  // `errorText`, what it wrote on standard error, decoded and trimmed; in `endSignal`, when given,
  // the signal that ended the child (0 when it exited).
  int EndPiped(TPipedChild& child, std::string& errorText, int* endSignal = nullptr);

 private:
  pid_t Start(std::vector<std::string> args, int stdinFd, int stdoutFd, int stderrFd);
  // Reads `pipeFd` as data arrives until the child has ended (without reaping it) or every writer
  // of the pipe has closed it.
  void CaptureUntilExit(pid_t pid, int pipeFd, std::vector<uint8_t>& captured);
  // Clears FProc under the lock, then reaps the child; the exit code (1 for a killed child), and in
  // `endSignal`, when given, the signal that ended it (0 when it exited).
  int Finish(pid_t pid, int* endSignal = nullptr);

  std::mutex FLock;
  pid_t FProc = 0;  // the running child, 0 when none; guarded by FLock
};

// Writes all of `text` to a pipe to a child. A child that has died makes the write fail with EPIPE
// instead of ending this program with SIGPIPE: the signal is blocked in this thread and a pending one
// taken back. False when not all of it was written.
bool WriteToPipe(int fd, const std::string& text);

}  // namespace vantrel
