#include "scan/run_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/test_support.h"

namespace vantrel {
namespace {

using test::ReadFileBytes;
using test::TRecordingView;
using test::TTempDir;

std::string FileText(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(RunLog, ProgressBarPositions) {
  EXPECT_EQ(TRunLog::ProgressBarPosition(5, 10), 500);
  EXPECT_EQ(TRunLog::ProgressBarPosition(0, 0), -1);
  EXPECT_EQ(TRunLog::ProgressBarPosition(2000, 1000), 1000);
  EXPECT_EQ(TRunLog::ProgressBarPosition(1, 2000), 0);   // 0.5 rounds to the even neighbour
  EXPECT_EQ(TRunLog::ProgressBarPosition(3, 2000), 2);   // 1.5 rounds to 2
  EXPECT_EQ(TRunLog::ProgressBarPosition(UINT64_MAX, UINT64_MAX), 1000);
}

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
  for (size_t p = 3; p < text.size();) {
    const size_t end = text.find("\r\n", p);
    ASSERT_NE(end, std::string::npos);
    messages.push_back(text.substr(p + 10, end - p - 10));
    p = end + 2;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two", "three", "main"}));
}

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

TEST(RunLog, UnwritableFolderLosesOnlyTheFileLines) {
  TPumpedQueue queue;
  TRecordingView view;
  TRunLog log(queue, view, "/nonexistent-folder/debug.log");
  log.StartDebugLogFile();
  log.Log("still in the memo");
  EXPECT_EQ(view.MemoMessages(), (std::vector<std::string>{"still in the memo"}));
}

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
  TPumpedQueue queue;
  TRecordingView view;
  TTempDir dir;
  TRunLog fresh(queue, view, dir.File("new.log"));
  fresh.Log("appended first");
  struct stat st;
  ASSERT_EQ(stat(dir.File("new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  test::WriteFileBytes(dir.File("old.log"), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(dir.File("old.log").c_str(), 0644), 0);
  TRunLog old(queue, view, dir.File("old.log"));
  old.StartDebugLogFile();
  ASSERT_EQ(stat(dir.File("old.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FileText(dir.File("old.log")), "\xEF\xBB\xBF");

  ASSERT_EQ(mkfifo(dir.File("fifo.log").c_str(), 0600), 0);
  TRunLog fifo(queue, view, dir.File("fifo.log"));
  fifo.StartDebugLogFile();
  fifo.Log("memo only");
  EXPECT_EQ(view.MemoMessages().back(), "memo only");
}

}  // namespace
}  // namespace vantrel
