#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

// Runs one tool of the tool set as a child process and collects what it writes. The command line is
// split into an argument vector (SplitCommandLine); no shell is ever involved. One child at a time.
class TTSKRunner {
 public:
  // Standard output and standard error together, decoded; the exit code is not looked at. Throws
  // "System Error.  Code: %d." when the pipe cannot be made or the program cannot be started.
  std::string RunCaptureText(const std::string& commandLine);
  // The same, with the child's exit code (1 for a child killed by Stop) in `exitCode`.
  std::string RunCaptureText(const std::string& commandLine, int& exitCode);
  // RunCaptureText, its lines handed to `replaceMemoLines`.
  void RunCaptureTextToMemo(const std::string& commandLine,
                            const std::function<void(const std::vector<std::string>& lines)>& replaceMemoLines);
  // Hands standard output to `sink` as it arrives; the caller owns what it is written to. A non-zero
  // exit code or non-blank standard error throws the error text or "Process failed, exit code %d"
  // once the child has ended; a child killed by Stop counts as exit code 1.
  void RunCaptureBinary(const std::string& commandLine,
                        const std::function<void(const uint8_t* data, size_t size)>& sink);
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
  // Throws "System Error.  Code: %d." when the pipes cannot be made or the program cannot be started.
  TPipedChild StartPiped(const std::string& commandLine);
  // Closes the pipes, waits for the child and returns its exit code (1 when killed) and, in
  // `errorText`, what it wrote on standard error, decoded and trimmed; in `endSignal`, when given,
  // the signal that ended the child (0 when it exited).
  int EndPiped(TPipedChild& child, std::string& errorText, int* endSignal = nullptr);

 private:
  pid_t Start(const std::string& commandLine, int stdoutFd, int stderrFd, bool nullStdin, int stdinFd = -1);
  // Blocks until the child has ended, without reaping it, reading `pipeFd` as data arrives.
  void CaptureUntilExit(pid_t pid, int pipeFd, std::vector<uint8_t>& captured);
  // Clears FProc under the lock, then reaps the child; the exit code (1 for a killed child), and in
  // `endSignal`, when given, the signal that ended it (0 when it exited).
  int Finish(pid_t pid, int* endSignal = nullptr);

  std::mutex FLock;
  pid_t FProc = 0;  // the running child, 0 when none; guarded by FLock
};

// Text from tool output bytes: the best-scoring of UTF-8 (when valid), CP437, CP1252, CP1251, CP866.
std::string DecodeToolOutput(const std::vector<uint8_t>& bytes);
bool IsValidUtf8(const std::vector<uint8_t>& bytes);
// Score of a decoded (UTF-8) text, counted per UTF-16 code unit.
int ScoreDecodedText(const std::string& text);

// The absolute form of a path (there are no extended-length paths here); empty stays empty.
std::string ToLongPath(const std::string& path);
bool LongPathDirExists(const std::string& path);

}  // namespace vantrel
