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
#include "tools/command_line.h"

namespace vantrel {
namespace {

// The test's own children run through a shell; the runner itself never uses one.
std::string Sh(const std::string& script) { return QuoteCommandArg("/bin/sh") + " -c " + QuoteCommandArg(script); }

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

TEST(Runner, CaptureText) {
  TTSKRunner runner;
  EXPECT_EQ(runner.RunCaptureText("/bin/true"), "");
  EXPECT_EQ(runner.RunCaptureText(Sh("echo oops >&2; exit 3")), "oops\n");
  EXPECT_EQ(runner.RunCaptureText(Sh("echo one; echo two >&2; echo three")), "one\ntwo\nthree\n");
  // stdin is /dev/null, not the test's own input.
  EXPECT_EQ(runner.RunCaptureText(Sh("readlink /proc/self/fd/0")), "/dev/null\n");
}

TEST(Runner, ManyMegabytesDoNotStall) {
  TTSKRunner runner;
  std::string text = runner.RunCaptureText(Sh("head -c 8000000 /dev/zero | tr '\\000' a; head -c 300000 /dev/zero | tr '\\000' b >&2"));
  ASSERT_EQ(text.size(), 8300000u);
  EXPECT_EQ(text.find_first_not_of('a'), 8000000u);
}

TEST(Runner, DecodesUtf8Cp1251AndCp866) {
  TTSKRunner runner;
  // "Привет/файл.txt" in UTF-8, "Папка/файл.txt" in CP1251, "Новый документ.txt" in CP866.
  EXPECT_EQ(runner.RunCaptureText(Sh("printf 'Привет/файл.txt'")), "Привет/файл.txt");
  EXPECT_EQ(runner.RunCaptureText(Sh("printf '\\317\\340\\357\\352\\340/\\364\\340\\351\\353.txt'")), "Папка/файл.txt");
  EXPECT_EQ(runner.RunCaptureText(Sh("printf '\\215\\256\\242\\353\\251 \\244\\256\\252\\343\\254\\245\\255\\342.txt'")),
            "Новый документ.txt");
}

TEST(Runner, ArgumentsArriveWhole) {
  TTSKRunner runner;
  const std::vector<std::string> args = {"/tmp/with space/x.img", "say \"hi\"", "back\\slash\\", "", "a  b"};
  std::string command = Sh("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done") + " sh";
  std::string expected;
  for (const std::string& arg : args) {
    command += " " + QuoteCommandArg(arg);
    expected += "[" + arg + "]\n";
  }
  EXPECT_EQ(runner.RunCaptureText(command), expected);
}

TEST(Runner, ChildEnvironmentAndDescriptors) {
  TTSKRunner runner;
  // A tool finds the libraries written next to it.
  EXPECT_EQ(runner.RunCaptureText(Sh("printf %s \"$LD_LIBRARY_PATH\"")), "/bin");
  int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  std::string check = "if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo open; else echo closed; fi";
  EXPECT_EQ(runner.RunCaptureText(Sh(check)), "closed\n");
  close(leaked);
}

TEST(Runner, MissingProgram) {
  TTSKRunner runner;
  test::TTempDir dir;
  std::string expected = SystemErrorMessage(ENOENT);
  EXPECT_EQ(expected.rfind("System Error.  Code: 2.\n", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { runner.RunCaptureText("\"/nonexistent/tool\" -x"); }), expected);
  EXPECT_EQ(ErrorOf([&] { runner.RunCaptureText(""); }), expected);
  EXPECT_EQ(ErrorOf([&] { runner.RunCaptureBinary("/nonexistent/tool", [](const uint8_t*, size_t) {}); }), expected);
  // Not executable: reported as a start failure too, never as an exit code.
  test::WriteFileBytes(dir.File("plain"), {'x'});
  EXPECT_EQ(ErrorOf([&] { runner.RunCaptureText(QuoteCommandArg(dir.File("plain"))); }), SystemErrorMessage(EACCES));
}

TEST(Runner, StopReturnsTheTextSoFar) {
  TTSKRunner runner;
  runner.Stop();  // nothing runs: nothing happens
  TStopper stopper(runner);
  EXPECT_EQ(runner.RunCaptureText(Sh("echo before; exec sleep 30")), "before\n");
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
    std::thread worker([&] { runner.RunCaptureText(Sh("echo $$ > '" + pidFile + ".new'; mv '" + pidFile +
                                                      ".new' '" + pidFile + "'; exec sleep 60")); });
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

TEST(Runner, BinaryToSink) {
  TTSKRunner runner;
  std::string received;
  auto sink = [&](const uint8_t* data, size_t size) { received.append(reinterpret_cast<const char*>(data), size); };

  runner.RunCaptureBinary("/bin/true", sink);
  EXPECT_EQ(received, "");

  runner.RunCaptureBinary(Sh("head -c 3000000 /dev/zero | tr '\\000' z; echo '  ' >&2"), sink);
  EXPECT_EQ(received, std::string(3000000, 'z'));  // blank stderr is no error

  struct TCase {
    std::string Script;
    std::string Message;
  };
  const TCase failures[] = {
      {"echo data; echo '  warning: odd  ' >&2", "warning: odd"},
      {"echo data; exit 3", "Process failed, exit code 3"},
      {"echo data; echo 'bad block' >&2; exit 4", "bad block"},
      // Both pipes are read while the child runs, so a large error text or a large output next to
      // one never stalls it.
      {"head -c 400000 /dev/zero | tr '\\000' e >&2; exit 0", std::string(400000, 'e')},
      {"head -c 400000 /dev/zero; head -c 400000 /dev/zero | tr '\\000' e >&2; head -c 400000 /dev/zero",
       std::string(400000, 'e')},
  };
  for (const TCase& c : failures) {
    received.clear();
    EXPECT_EQ(ErrorOf([&] { runner.RunCaptureBinary(Sh(c.Script), sink); }), c.Message) << c.Script;
    // What came before the failure was handed on.
    if (c.Script.rfind("echo data", 0) == 0) EXPECT_EQ(received, "data\n") << c.Script;
  }
}

TEST(Runner, BinaryStoppedMidway) {
  TTSKRunner runner;
  TStopper stopper(runner);
  std::string received;
  EXPECT_EQ(ErrorOf([&] {
              runner.RunCaptureBinary(Sh("echo partial; exec sleep 30"), [&](const uint8_t* data, size_t size) {
                received.append(reinterpret_cast<const char*>(data), size);
              });
            }),
            "Process failed, exit code 1");
  EXPECT_EQ(received, "partial\n");
}

TEST(Runner, TextWithExitCode) {
  TTSKRunner runner;
  int exitCode = -1;
  EXPECT_EQ(runner.RunCaptureText(Sh("echo out; echo err >&2; exit 5"), exitCode), "out\nerr\n");
  EXPECT_EQ(exitCode, 5);
  runner.RunCaptureText("/bin/true", exitCode);
  EXPECT_EQ(exitCode, 0);
}

TEST(Runner, TextToMemo) {
  TTSKRunner runner;
  std::vector<std::string> memo = {"old"};
  runner.RunCaptureTextToMemo(Sh("printf 'a\\r\\nb\\n\\nc'"), [&](const std::vector<std::string>& lines) { memo = lines; });
  EXPECT_EQ(memo, (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(Decoder, IsValidUtf8) {
  const std::pair<std::vector<uint8_t>, bool> cases[] = {
      {{}, true},
      {{'a', 'b'}, true},
      {{0xD0, 0x9F}, true},
      {{0xE2, 0x94, 0x80}, true},
      {{0xF0, 0x9F, 0x98, 0x80}, true},
      {{0xED, 0xA0, 0x80}, true},  // surrogates are not looked for
      {{0xFF}, false},
      {{0xC1, 0x81}, false},
      {{0x80}, false},
      {{0xD0}, false},             // cut off
      {{'a', 0xE2, 0x94}, false},
      {{0xE2, 0x28, 0xA1}, false},
      {{0xF5, 0x80, 0x80, 0x80}, false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid);
}

TEST(Decoder, Scores) {
  const std::pair<const char*, int> cases[] = {
      {"", 0},
      {"aZ9", 3},
      {" !\"#$%&'()+,-.;=@[]^_{}~", 24},
      {"/:\\", 3},
      {"*<>?`|\x7f", 0},
      {"\t\r\n", -30},
      {"Жж", 12},
      {"Ԯ", 6},  // U+052E, Cyrillic Supplement
      {"\xEF\xBF\xBD", -20},
      {"─╬", -12},
      {"é€😀", 0},  // above U+FFFF: two units of score 0
  };
  for (const auto& [text, score] : cases) EXPECT_EQ(ScoreDecodedText(text), score) << text;
}

TEST(Decoder, CandidateOrderAndTies) {
  EXPECT_EQ(DecodeToolOutput({}), "");
  EXPECT_EQ(DecodeToolOutput({'p', 'l', 'a', 'i', 'n'}), "plain");
  EXPECT_EQ(DecodeToolOutput({'x', 0xB0}), "x░");   // every page scores 0: the OEM page wins the tie
  // Valid UTF-8 is taken as it is, although CP1251 would score "Г©" and "РџСЂ" higher.
  EXPECT_EQ(DecodeToolOutput({0xC3, 0xA9}), "é");
  EXPECT_EQ(DecodeToolOutput({0xD0, 0x9F, 0xD1, 0x80}), "Пр");
  // An encoded surrogate passes the UTF-8 test but decodes to U+FFFD (-20), so a code page wins.
  EXPECT_EQ(DecodeToolOutput({0xED, 0xA0, 0x80, 'a'}), "эаАa");
}

TEST(Paths, ToLongPath) {
  EXPECT_EQ(ToLongPath("  "), "");
  EXPECT_EQ(ToLongPath(" /a/b c "), "/a/b c");
  EXPECT_EQ(ToLongPath("rel/x"), (std::filesystem::current_path() / "rel/x").string());
}

}  // namespace
}  // namespace vantrel
