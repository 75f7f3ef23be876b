#include "tools/process_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"

namespace vantrel {
namespace {

// The test's own children run through a shell; the runner itself never uses one.
std::vector<std::string> Sh(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> all{"/bin/sh", "-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

struct TRun {
  std::string Output;
  std::string Errors;
  int ExitCode = 0;
  int Signal = 0;
};

// Runs a piped child to its end: `input` on its standard input, then everything it writes.
TRun RunChild(TTSKRunner& runner, const std::vector<std::string>& args, const std::string& input = "") {
  TTSKRunner::TPipedChild child = runner.StartPiped(args);
  if (!input.empty()) {
    EXPECT_EQ(write(child.Input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  close(child.Input);
  child.Input = -1;
  TRun run;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(child.Output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.Output.append(buffer, static_cast<size_t>(n));
  }
  run.ExitCode = runner.EndPiped(child, run.Errors, &run.Signal);
  return run;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TVantrelError& e) {
    return e.what();
  }
  return "<no error>";
}

// Calls Stop every 100 ms until told to end, as the window's Stop button would.
class TStopper {
 public:
  explicit TStopper(TTSKRunner& runner)
      : FThread([this, &runner] {
          while (!FDone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            runner.Stop();
          }
        }) {}
  ~TStopper() {
    FDone = true;
    FThread.join();
  }

 private:
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

TEST(Runner, ArgumentsArriveWhole) {
  TTSKRunner runner;
  const std::vector<std::string> args = {"/tmp/with space/x.img", "say \"hi\"", "back\\slash\\", "", "a  b", "$(id)"};
  std::string expected;
  for (const std::string& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(RunChild(runner, Sh("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", args)).Output, expected);
}

TEST(Runner, PipesErrorsAndExitCode) {
  TTSKRunner runner;
  const TRun run = RunChild(runner, Sh("cat; echo ' oops ' >&2; exit 3"), "in and out");
  EXPECT_EQ(run.Output, "in and out");
  EXPECT_EQ(run.Errors, "oops");
  EXPECT_EQ(run.ExitCode, 3);
  EXPECT_EQ(run.Signal, 0);
  // Megabytes of output pass while the child's last words wait in their own pipe.
  const TRun big = RunChild(runner, Sh("head -c 3000000 /dev/zero; echo done >&2"));
  EXPECT_EQ(big.Output.size(), 3000000u);
  EXPECT_EQ(big.Errors, "done");
}

TEST(Runner, ChildEnvironmentAndDescriptors) {
  TTSKRunner runner;
  // The child gets the program's environment as it is: nothing points it at other libraries.
  setenv("VANTREL_RUNNER_TEST", "kept", 1);
  EXPECT_EQ(RunChild(runner, Sh("printf %s \"$VANTREL_RUNNER_TEST/${LD_LIBRARY_PATH-unset}\"")).Output,
            std::string("kept/") + (getenv("LD_LIBRARY_PATH") != nullptr ? getenv("LD_LIBRARY_PATH") : "unset"));
  unsetenv("VANTREL_RUNNER_TEST");
  int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  std::string check = "if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo open; else echo closed; fi";
  EXPECT_EQ(RunChild(runner, Sh(check)).Output, "closed\n");
  close(leaked);
}

TEST(Runner, MissingProgram) {
  TTSKRunner runner;
  test::TTempDir dir;
  std::string expected = SystemErrorMessage(ENOENT);
  EXPECT_EQ(expected.rfind("System Error.  Code: 2.\n", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { runner.StartPiped({"/nonexistent/tool", "-x"}); }), expected);
  EXPECT_EQ(ErrorOf([&] { runner.StartPiped({}); }), expected);
  // Only a path: no search of $PATH, no program found from the current folder.
  EXPECT_EQ(ErrorOf([&] { runner.StartPiped({"sh"}); }), expected);
  // Not executable: reported as a start failure too, never as an exit code.
  test::WriteFileBytes(dir.File("plain"), {'x'});
  EXPECT_EQ(ErrorOf([&] { runner.StartPiped({dir.File("plain")}); }), SystemErrorMessage(EACCES));
}

TEST(Runner, StopEndsThePipedChild) {
  TTSKRunner runner;
  runner.Stop();  // nothing runs: nothing happens
  TStopper stopper(runner);
  const TRun run = RunChild(runner, Sh("echo before; exec sleep 30"));
  EXPECT_EQ(run.Output, "before\n");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Signal, SIGKILL);
}

// Whether process `pid` has ended (gone, or a zombie waiting for its new parent to reap it).
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A program killed while a tool runs takes the tool with it, though the tool was started by a
// worker thread and the program had no chance to stop it.
TEST(Runner, ChildDiesWithTheProgram) {
  test::TTempDir dir;
  const std::string pidFile = dir.File("tool.pid");
  pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    TTSKRunner runner;
    std::thread worker([&] {
      RunChild(runner, Sh("echo $$ > '" + pidFile + ".new'; mv '" + pidFile + ".new' '" + pidFile + "'; exec sleep 60"));
    });
    worker.join();
    _exit(0);
  }
  pid_t tool = 0;
  for (int i = 0; i < 400 && tool == 0; ++i) {
    std::ifstream in(pidFile);
    if (!(in >> tool)) tool = 0;
    if (tool == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_GT(tool, 0) << "the tool did not start";
  EXPECT_FALSE(ProcessEnded(tool));
  kill(program, SIGKILL);
  int status = 0;
  waitpid(program, &status, 0);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = ProcessEnded(tool);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(ended) << "the tool outlived the program";
  if (!ended) kill(tool, SIGKILL);
}

}  // namespace
}  // namespace vantrel
