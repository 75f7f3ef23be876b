/*
 * Tests TRunLog, which shows progress and status on a view, appends lines to the memo and writes
 * them to a debug file. Lines logged on a worker thread are posted to a TPumpedQueue and reach the
 * view and the file only when the main thread runs the queue. Further tests cover the file's
 * format and permissions, its refusal of links and FIFOs, and how DebugLogPathFor picks a folder
 * from the program folder, XDG_STATE_HOME, HOME and XDG_RUNTIME_DIR. TEnvGuard scopes changes to
 * those variables.
 */
#include "scan/run_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "common/test_support.h"

namespace vantrel {
namespace {

using test::ReadFileBytes;
using test::TRecordingView;
using test::TTempDir;

// Sets (or with nullopt unsets) an environment variable for one scope.
class TEnvGuard {
 public:
  // The old value is saved before the change. FName is kept as a pointer, so the name must outlive
  // the guard; string literals are used here.
  TEnvGuard(const char* name, const std::optional<std::string>& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~TEnvGuard() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

std::string FileText(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Positions run 0..1000 and a zero total gives -1. Done above total clamps to 1000. Halves round
// to even: 1/2000 gives 0.5 and then 0, while 3/2000 gives 1.5 and then 2. UINT64_MAX over itself
// must not overflow.
TEST(RunLog, ProgressBarPositions) {
  EXPECT_EQ(TRunLog::ProgressBarPosition(5, 10), 500);
  EXPECT_EQ(TRunLog::ProgressBarPosition(0, 0), -1);
  EXPECT_EQ(TRunLog::ProgressBarPosition(2000, 1000), 1000);
  EXPECT_EQ(TRunLog::ProgressBarPosition(1, 2000), 0);   // 0.5 rounds to the even neighbour
  EXPECT_EQ(TRunLog::ProgressBarPosition(3, 2000), 2);   // 1.5 rounds to 2
  EXPECT_EQ(TRunLog::ProgressBarPosition(UINT64_MAX, UINT64_MAX), 1000);
}

// An empty text changes only the bar; a zero total switches to marquee and still sets the text.
TEST(RunLog, ReportProgressLeavesTheStatusAloneWithoutText) {
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  TRunLog log(queue, view, dir.File("debug.log"));
  view.StatusText = "before";
  log.ReportProgress(5, 10, "");
  EXPECT_FALSE(view.LastMarquee);
  EXPECT_EQ(view.LastPosition, 500);
  EXPECT_EQ(view.StatusText, "before");
  log.ReportProgress(0, 0, "x");
  EXPECT_TRUE(view.LastMarquee);
  EXPECT_EQ(view.StatusText, "x");
}

// The file starts with the UTF-8 byte order mark, then each line is an 8-character prefix, two
// blanks, the message and CRLF. The second line is expected to repeat the first line's prefix, and
// the memo gets the bare messages.
TEST(RunLog, DebugFileStartsWithByteOrderMarkAndUsesCrLf) {
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  TRunLog log(queue, view, dir.File("debug.log"));
  log.StartDebugLogFile();
  log.Log("Fast scan...");
  log.Log("second");
  std::string text = FileText(dir.File("debug.log"));
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(3 + 8), "  Fast scan...\r\n" + text.substr(3, 8) + "  second\r\n");
  EXPECT_EQ(view.MemoMessages(), (std::vector<std::string>{"Fast scan...", "second"}));
}

// After join, nothing has reached the memo or the file, which holds only the mark. RunPending
// delivers the three posted lines in order, and the later main-thread line is written directly.
TEST(RunLog, WorkerLinesArePostedAndWrittenByTheMainThread) {
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  TRunLog log(queue, view, dir.File("debug.log"));
  log.StartDebugLogFile();
  std::thread worker([&] {
    for (const char* line : {"one", "two", "three"}) log.Log(line);
  });
  worker.join();
  EXPECT_TRUE(view.Memo.empty());
  EXPECT_EQ(FileText(dir.File("debug.log")), "\xEF\xBB\xBF");
  queue.RunPending();
  log.Log("main");
  EXPECT_EQ(view.MemoMessages(), (std::vector<std::string>{"one", "two", "three", "main"}));
  // Lines posted together reach the file together, in order, before a later main-thread line.
  std::string text = FileText(dir.File("debug.log"));
  std::vector<std::string> messages;
  // Each line skips 10 characters (prefix and two blanks) before its message, starting after the
  // 3-byte mark.
  for (size_t p = 3; p < text.size();) {
    const size_t end = text.find("\r\n", p);
    ASSERT_NE(end, std::string::npos);
    messages.push_back(text.substr(p + 10, end - p - 10));
    p = end + 2;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two", "three", "main"}));
}

// Lines sent through the reporter on a worker arrive after RunPending. The debug line appears once
// in the file and never in the memo. The completion line appears twice in the file and once in the
// memo.
TEST(RunLog, Fat32ForwardingKeepsDebugLinesInTheFileOnly) {
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  TRunLog log(queue, view, dir.File("debug.log"));
  log.StartDebugLogFile();
  TScanReporter reporter = log.Fat32Reporter();
  std::thread worker([&] {
    reporter.SafeLog("FAT32 DBG dir read chain failed: start=9");
    reporter.SafeLog("Fast FAT32 scan complete: found=3");
  });
  worker.join();
  queue.RunPending();
  std::string text = FileText(dir.File("debug.log"));
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("FAT32 DBG dir read chain failed"), 1u);
  EXPECT_EQ(count("Fast FAT32 scan complete: found=3"), 2u);
  EXPECT_EQ(view.MemoMessages(), (std::vector<std::string>{"Fast FAT32 scan complete: found=3"}));
}

// A log file that cannot be created only loses the file lines; the memo still gets them.
TEST(RunLog, UnwritableFolderLosesOnlyTheFileLines) {
  TPumpedQueue queue;
  TRecordingView view;
  TRunLog log(queue, view, "/nonexistent-folder/debug.log");
  log.StartDebugLogFile();
  log.Log("still in the memo");
  EXPECT_EQ(view.MemoMessages(), (std::vector<std::string>{"still in the memo"}));
}

// A link at the log's name must not lead the writes into its target.
TEST(RunLog, NeverFollowsALinkPlantedAtTheLogName) {
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  test::WriteFileBytes(dir.File("victim"), {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("debug.log").c_str()), 0);
  TRunLog log(queue, view, dir.File("debug.log"));
  log.StartDebugLogFile();
  log.Log("line");
  EXPECT_EQ(FileText(dir.File("victim")), "keep");
}

// The log names the user's files: it is private, also when an earlier run left it readable to others;
// a FIFO at its name is neither waited on nor written.
TEST(RunLog, LogFileIsPrivateAndNeverWaitsOnAFifo) {
  // Log alone, without StartDebugLogFile, creates the file, and it is created as 0600.
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  TRunLog fresh(queue, view, dir.File("new.log"));
  fresh.Log("appended first");
  struct stat st;
  ASSERT_EQ(stat(dir.File("new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An older 0644 file is cut to the bare mark and tightened to 0600 by StartDebugLogFile.
  test::WriteFileBytes(dir.File("old.log"), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(dir.File("old.log").c_str(), 0644), 0);
  TRunLog old(queue, view, dir.File("old.log"));
  old.StartDebugLogFile();
  ASSERT_EQ(stat(dir.File("old.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FileText(dir.File("old.log")), "\xEF\xBB\xBF");

  // Neither call may block on the FIFO, which has no reader; the memo still gets the line.
  ASSERT_EQ(mkfifo(dir.File("fifo.log").c_str(), 0600), 0);
  TRunLog fifo(queue, view, dir.File("fifo.log"));
  fifo.StartDebugLogFile();
  fifo.Log("memo only");
  EXPECT_EQ(view.MemoMessages().back(), "memo only");
}

// A build tree keeps its log beside the program; an installed program writes it into the user's
// private state folder, which the log's path names.
TEST(DebugLogLocation, BesideAWritableProgramFolderElseInTheStateFolder) {
  // A writable program folder keeps the log directly inside it.
  TTempDir dir;
  const std::string name = TRunLog::kDebugLogFileName;
  EXPECT_EQ(TRunLog::DebugLogPathFor(dir.Path()), dir.File(name));

  // Both created folders, the state root and its vantrel folder, must be 0700.
  const TEnvGuard state("XDG_STATE_HOME", dir.File("state"));
  const std::string installed = TRunLog::DebugLogPathFor("/usr/bin");
  EXPECT_EQ(installed, dir.File("state/vantrel/" + name));
  EXPECT_EQ(ModeOf(dir.File("state")) & 0777, 0700u);
  EXPECT_EQ(ModeOf(dir.File("state/vantrel")) & 0777, 0700u);
  TPumpedQueue queue;
  TRecordingView view;
  TRunLog log(queue, view, installed);
  log.StartDebugLogFile();
  log.Log("line");
  EXPECT_EQ(ModeOf(installed) & 0777, 0600u);
  EXPECT_NE(FileText(installed).find("  line\r\n"), std::string::npos);

  // Without XDG_STATE_HOME (or with a relative one, which the XDG rules ignore): below HOME.
  const TEnvGuard relative("XDG_STATE_HOME", std::string("relative/state"));
  const TEnvGuard home("HOME", dir.File("home"));
  EXPECT_EQ(TRunLog::DebugLogPathFor("/usr/local/bin"), dir.File("home/.local/state/vantrel/" + name));
  EXPECT_EQ(ModeOf(dir.File("home/.local/state/vantrel")) & 0777, 0700u);
}

// Skipped as root, since root could write into the 0555 folder and keep the log there.
TEST(DebugLogLocation, UnwritableProgramFolderUsesTheStateFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write to any folder; the system folders are covered above";
  TTempDir dir;
  ASSERT_EQ(mkdir(dir.File("bin").c_str(), 0555), 0);
  const TEnvGuard state("XDG_STATE_HOME", dir.File("state"));
  EXPECT_EQ(TRunLog::DebugLogPathFor(dir.File("bin")), dir.File("state/vantrel/") + TRunLog::kDebugLogFileName);
}

// A link planted at the state folder's name is not followed: the log goes to the private temporary
// folder instead and nothing is written where the link points.
TEST(DebugLogLocation, NeverFollowsALinkPlantedAtTheStateFolder) {
  // state/vantrel is a link into elsewhere; the runtime folder exists before DebugLogPathFor runs.
  TTempDir dir;
  ASSERT_EQ(mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("state/vantrel").c_str()), 0);
  const TEnvGuard state("XDG_STATE_HOME", dir.File("state"));
  const TEnvGuard runtime("XDG_RUNTIME_DIR", dir.File("runtime"));
  ASSERT_EQ(mkdir(dir.File("runtime").c_str(), 0700), 0);
  const std::string path = TRunLog::DebugLogPathFor("/usr/bin");
  EXPECT_EQ(path, dir.File("runtime/") + TRunLog::kDebugLogFileName);
  TPumpedQueue queue;
  TRecordingView view;
  TRunLog log(queue, view, path);
  log.StartDebugLogFile();
  log.Log("line");
  // The link must still be a link, and the folder it points to must still be empty.
  EXPECT_TRUE(S_ISLNK(ModeOf(dir.File("state/vantrel"))));
  EXPECT_EQ(test::TreeHashes(dir.File("elsewhere")).size(), 0u);

  // A state folder that others may enter is not used either.
  ASSERT_EQ(unlink(dir.File("state/vantrel").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("state/vantrel").c_str(), 0755), 0);
  EXPECT_EQ(TRunLog::DebugLogPathFor("/usr/bin"), dir.File("runtime/") + TRunLog::kDebugLogFileName);
}

}  // namespace
}  // namespace vantrel
