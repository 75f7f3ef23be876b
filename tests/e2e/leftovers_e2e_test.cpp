// What a run leaves behind when it ends abnormally, and sources that must never hold a run up: real
// vantrel-cli processes, their real tool children, real signals.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/test_support.h"
#include "e2e/cli_runner.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::TTempDir;

// Starts vantrel-cli in `cwd` with `tmpDir` as its temporary folder; its stdout and stderr go to
// `outFile`.
pid_t StartCli(const std::vector<std::string>& args, const std::string& tmpDir, const std::string& cwd,
               const std::string& outFile) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
  dup2(out, 1);
  dup2(out, 2);
  setenv("TMPDIR", tmpDir.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  std::vector<char*> argv = {const_cast<char*>(VANTREL_CLI)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VANTREL_CLI, argv.data());
  _exit(127);
}

// Waits for `pid` to end, for up to `seconds`; -1 when it did not (it is then killed).
int WaitForExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Field `index` (1-based, as in proc(5)) of /proc/<pid>/stat; empty when the process is gone.
std::string StatField(pid_t pid, int index) {
  std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= index && rest >> field; ++i) {
  }
  return field;
}

bool ProcessEnded(pid_t pid) {
  std::string state = StatField(pid, 3);
  return state.empty() || state == "Z";
}

bool WaitUntilEnded(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (ProcessEnded(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid, SIGKILL);  // do not leave it behind for the next test
  return false;
}

// A tool child of `cli` caught after its exec and stopped with SIGSTOP, so that it stays alive until
// something kills it; 0 when the program ended first.
pid_t CatchStoppedTool(pid_t cli) {
  const std::string tasks = "/proc/" + std::to_string(cli) + "/task";
  for (int round = 0; round < 300000; ++round) {
    int status = 0;
    if (waitpid(cli, &status, WNOHANG) == cli) return 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::istringstream children(ReadText(task.path().string() + "/children"));
      pid_t child;
      while (children >> child) {
        std::string name = ReadText("/proc/" + std::to_string(child) + "/comm");
        if (name != "vantrel-reader\n") continue;  // not yet exec'd
        kill(child, SIGSTOP);
        for (int i = 0; i < 100 && StatField(child, 3) == "R"; ++i) usleep(1000);
        if (StatField(child, 3) == "T" && StatField(child, 4) == std::to_string(cli)) return child;
        kill(child, SIGCONT);
      }
    }
    usleep(200);
  }
  return 0;
}

// Killed mid-recovery: the reader child dies with the program.
TEST(CliLeftovers, KilledRecoveryLeavesNoReaderRunning) {
  TTempDir dir;
  pid_t cli = StartCli({"recover", "--out", dir.File("out"), "--log", dir.File("log"), FixturePath("fat32_main.img")},
                       dir.Path(), dir.Path(), dir.File("cli.out"));
  ASSERT_GT(cli, 0);
  pid_t tool = CatchStoppedTool(cli);
  ASSERT_GT(tool, 0) << "no tool child was seen: " << ReadText(dir.File("cli.out"));
  kill(cli, SIGKILL);
  waitpid(cli, nullptr, 0);
  EXPECT_TRUE(WaitUntilEnded(tool)) << "the tool outlived the program";
}

// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) all stop a scan and end its reader child, though
// the child itself would never end (it is held stopped).
TEST(CliLeftovers, TerminationSignalsStopTheRunAndEndTheReader) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TTempDir dir;
    pid_t cli = 0;
    pid_t tool = 0;
    // The one listing of a small volume is short: try a few starts until one is caught.
    for (int attempt = 0; attempt < 10 && tool == 0; ++attempt) {
      cli = StartCli({"scan", "--log", dir.File("log"), FixturePath("tools_exfat.img")}, dir.Path(), dir.Path(),
                     dir.File("cli.out"));
      ASSERT_GT(cli, 0);
      tool = CatchStoppedTool(cli);
    }
    ASSERT_GT(tool, 0) << strsignal(sig) << ": no tool child was seen";
    kill(cli, sig);
    int code = WaitForExit(cli, 60);
    EXPECT_TRUE(code >= 0 && code < 128) << strsignal(sig) << ": " << code << " " << ReadText(dir.File("cli.out"));
    EXPECT_TRUE(WaitUntilEnded(tool)) << strsignal(sig);
  }
}

// A FIFO is no disk and no image: refused at once with a message, never waited on.
TEST(CliLeftovers, FifoSourceIsRefusedAtOnce) {
  TTempDir dir;
  const std::string fifo = dir.File("endless");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    std::vector<std::string> Where;
    std::string Message;
  };
  const TCase cases[] = {
      {{"--where", "disk"}, "\"" + fifo + "\" is not a disk (block device)."},
      {{"--where", "recycle-bin"}, "\"" + fifo + "\" is neither a disk (block device) nor a disk image file."},
      {{"--where", "image"}, "\"" + fifo + "\" is not a disk image file but a special file"},
      {{}, "Please select an existing disk image file."},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args = {"scan", "--log", dir.File("log")};
    args.insert(args.end(), c.Where.begin(), c.Where.end());
    args.push_back(fifo);
    pid_t cli = StartCli(args, dir.Path(), dir.Path(), dir.File("cli.out"));
    ASSERT_GT(cli, 0);
    int code = WaitForExit(cli, 20);
    std::string out = ReadText(dir.File("cli.out"));
    EXPECT_EQ(code, 1) << c.Message << " / " << out;
    EXPECT_NE(out.find(c.Message), std::string::npos) << out;
  }
}

// A relative source path that begins with "-" reaches fls and the reader as a path, not as an option.
TEST(CliLeftovers, RelativeSourceBeginningWithADashIsScannedAndRecovered) {
  TTempDir dir;
  fs::copy_file(FixturePath("tools_exfat.img"), dir.File("-i raw.img"));  // listed by fls, read by the reader
  pid_t scan = StartCli({"scan", "--format", "json", "--log", dir.File("log"), "--", "-i raw.img"}, dir.Path(),
                        dir.Path(), dir.File("scan.out"));
  ASSERT_EQ(WaitForExit(scan, 120), 0) << ReadText(dir.File("scan.out"));
  std::string listing = ReadText(dir.File("scan.out"));
  auto listed = nlohmann::json::parse(listing.substr(listing.find('[')));
  EXPECT_FALSE(listed.empty());

  pid_t recover = StartCli({"recover", "--out", dir.File("out"), "--log", dir.File("log"), "--", "-i raw.img"},
                           dir.Path(), dir.Path(), dir.File("recover.out"));
  ASSERT_EQ(WaitForExit(recover, 120), 0) << ReadText(dir.File("recover.out"));
  EXPECT_EQ(test::ParseRecoverySummary(ReadText(dir.File("recover.out"))).Recovered, static_cast<int>(listed.size()))
      << ReadText(dir.File("recover.out"));
  EXPECT_EQ(test::ParseRecoverySummary(ReadText(dir.File("recover.out"))).Failed, 0);
}

}  // namespace
}  // namespace vantrel
