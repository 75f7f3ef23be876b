/*
 * Exercises TScanDriver end to end against fixture images, with a recording view standing in for
 * the window and a pumped queue standing in for the main thread. Each test puts a source in the
 * view's selection through SelectImage, starts a scan, recovery, save or open on the driver, and
 * pumps the queue with RunToIdle until the driver is idle. It then checks the ordered view calls,
 * the memo lines, the error causes and the found list. TGateQueue can hold the worker at a post so
 * that a Stop lands at a known point. TStopAfterChecksDriver swaps in a scan context that reports
 * a stop after a set number of checks.
 */
#include "driver/scan_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "scan/masks.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::TRecordingView;
using test::RecoveredFileHashes;
using test::TTempDir;

// A pumped queue that can hold the worker at its first post until the test lets it go, so a Stop
// lands at a known point of the scan.
class TGateQueue : public TPumpedQueue {
 public:
  // Read by Post on the worker thread. Tests set it before the worker starts; after that it is
  // changed only through Open.
  bool Gate = false;
  // Only posts from a non-main thread can be held. A post made by the test thread passes straight
  // through, so the test itself never blocks on its own gate.
  void Post(std::function<void()> task) override {
    if (!IsMainThread()) {
      std::unique_lock<std::mutex> lock(FLock);
      // Each held post rewrites FHeld. A post made after Open sets it back to false.
      FHeld = Gate;
      FGateCv.notify_all();
      // The wait and Open both use FLock, so the cleared Gate cannot be missed between the check
      // and the sleep.
      FGateCv.wait(lock, [this] { return !Gate; });
    }
    // The task is queued only after the gate opens, so the main thread sees nothing from the held
    // worker until then.
    TPumpedQueue::Post(std::move(task));
  }
  // Waits until the worker is held at the gate.
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(FLock);
    // Has no timeout. It needs Gate to be set and a worker thread that posts, or it never returns.
    FGateCv.wait(lock, [this] { return FHeld; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      Gate = false;
    }
    // Wakes every held worker; each rechecks Gate, now false, and goes on to queue its task.
    FGateCv.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FGateCv;
  // True while a worker sits at the gate; read by WaitUntilHeld under FLock.
  bool FHeld = false;
};

struct TDriverFixture : ::testing::Test {
  TTempDir Dir;
  TGateQueue Queue;
  TRecordingView View;
  std::unique_ptr<TScanDriver> Driver;

  void SetUp() override {
    // The debug log goes to the temporary folder, and the scan's second memo line echoes this
    // path.
    Driver = std::make_unique<TScanDriver>(Queue, View, Dir.File("debug.log"));
    // The two texts below are echoed in the memo as "Where: … | What: …".
    View.Selection.MaskTexts = kDefaultMaskTexts;
    View.Selection.WhereText = "Disk Image";
    View.Selection.WhatText = "All / Custom Formats";
  }
  void TearDown() override { Driver.reset(); }

  // Sets both the disk image path and the recycle bin disk text, so the disk image and recycle bin
  // routes read the same file.
  void SelectImage(const std::string& path, int where = swDiskImage) {
    View.Selection.WhereIndex = where;
    View.Selection.DiskImagePath = path;
    View.Selection.RecycleBinDiskText = path;
  }
  void RunToIdle() {
    // Pumps at most 600 rounds of WaitAndRun(100). It stops early once the driver reports it is no
    // longer running.
    for (int i = 0; i < 600 && Driver->IsRunning(); ++i) Queue.WaitAndRun(100);
    ASSERT_FALSE(Driver->IsRunning()) << "the scan did not finish";
    // Runs tasks posted as the run ended, such as the last SetRunState(false) or a result box, so
    // their calls are recorded before the checks.
    Queue.RunPending();
  }
  bool MemoHas(const std::string& prefix) const {
    auto m = View.MemoMessages();
    // rfind(prefix, 0) == 0 is a starts-with test: it can only match at position 0.
    return std::any_of(m.begin(), m.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }
};

TEST_F(TDriverFixture, SuccessfulNtfsScanLogsPostsAndFillsInOrder) {
  SelectImage(FixturePath("ntfs_main.img"));
  Driver->StartFastScan();
  EXPECT_TRUE(Driver->IsRunning());
  RunToIdle();
  // The list is filled before the run state goes back to false, so the window is still busy while
  // the rows are added.
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ClearResultsList", "SetRunState(true)", "FillResultsList",
                                                   "SetRunState(false)"}));
  EXPECT_EQ(Driver->Target().FileSystem, fsNtfs);
  EXPECT_FALSE(Driver->FFound.empty());
  auto memo = View.MemoMessages();
  ASSERT_GE(memo.size(), 5u);
  EXPECT_EQ(memo[0], "Fast scan...");
  EXPECT_EQ(memo[1], "Debug log file: " + Dir.File("debug.log"));
  EXPECT_EQ(memo[2], "Where: Disk Image | What: All / Custom Formats");
  // The last two memo lines are the scope filter summary and then the record count, both equal to
  // the final list size.
  EXPECT_EQ(memo.back(), "Fast NTFS records after scope filtering: " + std::to_string(Driver->FFound.size()));
  EXPECT_EQ(memo[memo.size() - 2],
            "Fast scope filter: whole disk image, kept " + std::to_string(Driver->FFound.size()) + " entries.");
  EXPECT_TRUE(MemoHas("Fast Direct NTFS scan complete: records="));
}

TEST_F(TDriverFixture, EngineFailureIsLoggedAndBoxedAndTheListStaysEmpty) {
  // Says NTFS in its boot sector, but the geometry is impossible.
  std::vector<uint8_t> image(4096);
  // Puts the NTFS OEM ID at byte 3 of an otherwise zero image. Every geometry field then reads as
  // 0, which gives the zeros in the message below.
  std::copy_n("NTFS    ", 8, image.begin() + 3);
  test::WriteFileBytes(Dir.File("bad.img"), image);
  SelectImage(Dir.File("bad.img"));
  Driver->StartFastScan();
  RunToIdle();
  const std::string message = "Fast Direct NTFS scan failed: invalid NTFS geometry bps=0 cluster=0 record=0 mft_lcn=0";
  // The window is idle again before the box opens.
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ClearResultsList", "SetRunState(true)", "SetRunState(false)",
                                                   "ShowError(" + message + ")"}));
  EXPECT_EQ(View.MemoMessages().back(), "ERROR: " + message);
  EXPECT_EQ(View.StatusText, "Scan failed.");
  EXPECT_TRUE(Driver->FFound.empty());
}

TEST_F(TDriverFixture, StopDuringTheWalkEndsWithTheStoppedSummaryAndAnEmptyList) {
  SelectImage(FixturePath("ntfs_main.img"));
  // Closed before the start, so the worker blocks at its first post, and the Stop below is made
  // while it waits.
  Queue.Gate = true;  // the worker waits at its first log line
  Driver->StartFastScan();
  // Called on the main thread before any record is walked, so the summary reports records=0.
  Driver->Stop();
  Queue.Open();
  RunToIdle();
  EXPECT_TRUE(MemoHas("Stop requested."));
  EXPECT_TRUE(MemoHas("Fast Direct NTFS scan stopped by user: records=0 "));
  EXPECT_EQ(View.Calls.back(), "SetRunState(false)");
  // FillResultsList is still called for a stopped scan, even though the list it fills is empty.
  EXPECT_NE(std::find(View.Calls.begin(), View.Calls.end(), "FillResultsList"), View.Calls.end());
  EXPECT_TRUE(Driver->FFound.empty());
  EXPECT_TRUE(Driver->LastScanStopped());
  EXPECT_TRUE(MemoHas("Scan stopped by user. Found entries: 0"));
}

// A driver whose runs stop once the NTFS walk has checked `limit` times (it checks before every
// record), as if Stop were pressed there.
class TStopAfterChecksDriver : public TScanDriver {
 public:
  TStopAfterChecksDriver(TMainThreadQueue& queue, TScanView& view, std::string debugLog, int limit)
      : TScanDriver(queue, view, std::move(debugLog)), FLimit(limit) {}

 protected:
  struct TStopAfterChecks : TScanContext {
    // Counts every call. With Limit 80, calls 1 to 80 return false and call 81 and every later one
    // return true.
    bool StopRequested() const override { return ++Checks > Limit; }
    int Limit = 0;
    // mutable because StopRequested is const but must count its calls.
    mutable int Checks = 0;
  };
  // Builds a fresh context, and so a fresh counter, for each scan. Copying the reporter keeps
  // progress reaching the log and memo.
  std::shared_ptr<const TScanContext> ScanContext(const TScanReporter& reporter) const override {
    auto context = std::make_shared<TStopAfterChecks>();
    context->Limit = FLimit;
    context->Reporter = reporter;
    return context;
  }

 private:
  int FLimit;
};

TEST_F(TDriverFixture, StopDuringTheMftReadListsWhatWasRead) {
  SelectImage(FixturePath("ntfs_main.img"));
  Driver->StartFastScan();
  RunToIdle();
  // The full count from an unstopped run is the upper bound for the stopped run below.
  const size_t all = Driver->FFound.size();

  // Replacing Driver destroys the first driver. The new one shares Queue and View, so View.Calls
  // holds both runs and only back() is checked.
  Driver = std::make_unique<TStopAfterChecksDriver>(Queue, View, Dir.File("debug.log"), 80);
  Driver->StartFastScan();
  RunToIdle();
  EXPECT_TRUE(Driver->LastScanStopped());
  EXPECT_TRUE(MemoHas("Fast Direct NTFS scan stopped by user: records="));
  EXPECT_GT(Driver->FFound.size(), 0u);
  EXPECT_LT(Driver->FFound.size(), all);
  EXPECT_EQ(View.Calls.back(), "SetRunState(false)");
  // A stopped walk that kept some entries is marked "(incomplete)" with the count of entries kept.
  EXPECT_TRUE(MemoHas("Scan stopped by user. Found entries: " + std::to_string(Driver->FFound.size()) + " (incomplete)"));
}

// Without a partition chosen, a whole disk names its partitions and the scan does not start.
TEST_F(TDriverFixture, WholeDiskNamesItsPartitions) {
  SelectImage(FixturePath("mbr_disk.img"));
  Driver->StartFastScan();
  // The refusal happens inside StartFastScan itself, so nothing is running afterwards and no
  // pumping is needed.
  EXPECT_FALSE(Driver->IsRunning());
  // Partitions are listed with their number, size in MB and file system; the third has no file
  // system name.
  EXPECT_EQ(View.Calls,
            (std::vector<std::string>{"ClearResultsList",
                                      "ShowError(\"" + FixturePath("mbr_disk.img") +
                                          "\" is a whole disk: its file systems lie in its partitions, and one of "
                                          "them is scanned at a time.\nPartitions:\n  1: 12.0 MB NTFS\n  2: 1.0 MB "
                                          "FAT32\n  3: 8.0 MB)"}));
  // ErrorCauses records the error code that went with each ShowError.
  EXPECT_EQ(View.ErrorCauses, (std::vector<std::error_code>{ekWholeDisk}));
}

// Every source that cannot be scanned is refused with its path and the cause as a user would say
// it; none of them is an empty result.
TEST_F(TDriverFixture, SourcesThatCannotBeScannedAreToldByPathAndCause) {
  std::vector<uint8_t> random(1 << 20);
  uint32_t state = 12345;
  // A fixed-seed linear congruential generator: each byte is the state shifted right by 16, so the
  // 1 MiB file is the same on every run.
  for (uint8_t& b : random) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  test::WriteFileBytes(Dir.File("random.img"), random);
  test::WriteFileBytes(Dir.File("empty.img"), {});
  test::WriteFileBytes(Dir.File("zeros.img"), std::vector<uint8_t>(1 << 20, 0));
  // missing.img is never created, so that case sees a path that does not exist.
  std::filesystem::create_directory(Dir.File("photos"));
  const auto quoted = [this](const char* name) { return "\"" + Dir.File(name) + "\""; };
  struct TCase {
    const char* Name;
    std::vector<std::string> Calls;  // after ClearResultsList; a last one ending in "…" is a prefix
    bool NoFileSystem;
  };
  // Empty, missing and folder sources are refused before the run state changes. Random and zeroed
  // images start a run and fail inside it.
  const TCase cases[] = {
      {"empty.img", {"ShowError(" + quoted("empty.img") + " is empty (0 bytes). There is nothing on it to scan.)"},
       true},
      {"random.img",
       {"SetRunState(true)", "SetRunState(false)",
        "ShowError(Cannot scan " + quoted("random.img") +
            ": no file system found (the data looks encrypted or random). An encrypted volume is scanned once it "
            "is unlocked, through the unlocked device.)"},
       true},
      {"zeros.img",
       {"SetRunState(true)", "SetRunState(false)",
        "ShowError(No supported file system could be read on " + quoted("zeros.img") +
            ": it has no partition table, and no file system that can be read begins at its start (…"},
       true},
      {"missing.img",
       {"ShowWarning(Please select an existing disk image file.\n" + quoted("missing.img") + " does not exist.)"},
       false},
      {"photos",
       {"ShowWarning(Please select an existing disk image file.\n" + quoted("photos") +
        " is a folder, not a disk image file. To look for files deleted from it, scan it as a Folder.)"},
       false},
  };
  for (const TCase& c : cases) {
    SelectImage(Dir.File(c.Name));
    View.Calls.clear();
    View.ErrorCauses.clear();
    Driver->StartFastScan();
    RunToIdle();
    const std::vector<std::string>& calls = View.Calls;
    // The +1 accounts for the ClearResultsList that comes before every case's own calls.
    ASSERT_EQ(calls.size(), c.Calls.size() + 1) << c.Name << ": " << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0], "ClearResultsList") << c.Name;
    for (size_t i = 0; i < c.Calls.size(); ++i) {
      const std::string& want = c.Calls[i];
      // The ellipsis is three bytes in UTF-8. Only the text before it must begin the call.
      if (want.size() >= 3 && want.compare(want.size() - 3, 3, "…") == 0)
        EXPECT_EQ(calls[i + 1].rfind(want.substr(0, want.size() - 3), 0), 0u) << calls[i + 1];
      else
        EXPECT_EQ(calls[i + 1], want) << c.Name;
    }
    // Only refusals for lack of a readable file system carry ekNoFileSystem; the warnings carry no
    // cause.
    EXPECT_EQ(View.ErrorCauses, c.NoFileSystem ? std::vector<std::error_code>{ekNoFileSystem}
                                               : std::vector<std::error_code>{})
        << c.Name;
  }
}

TEST_F(TDriverFixture, StoppedRecoveryCountsWhatWasNotAttempted) {
  SelectImage(FixturePath("ntfs_main.img"));
  Driver->StartFastScan();
  RunToIdle();
  ASSERT_GE(Driver->FFound.size(), 4u);
  // Ticks rows 0 to 3, which is why at least four results are required above.
  View.Checked = {0, 1, 2, 3};
  View.PickFolderAnswer = true;
  View.PickFolderPath = Dir.File("out");
  View.Calls.clear();
  Queue.Gate = true;  // the worker waits at the progress post of its first file
  Driver->RecoverSelected();
  // Waiting until the worker is held makes the Stop land during the first file. Exactly 1 file is
  // recovered and 4 − 1 = 3 are counted as not attempted.
  Queue.WaitUntilHeld();
  Driver->Stop();
  Queue.Open();
  RunToIdle();
  const std::string text = "Recovery stopped.\nRecovered: 1 (0 of them damaged); not written: 0 overwritten; failed: 0; "
                           "not recovered (stopped): 3\nOutput folder: " + Dir.File("out");
  // The result box gets the summary text and the output folder, separated by " | ".
  EXPECT_EQ(View.Calls.back(), "ShowRecoveryResult(" + text + " | " + Dir.File("out") + ")");
  EXPECT_TRUE(MemoHas("Selected recovery stopped. OK=1, Failed=0, Damaged=0, Overwritten left out=0, No data=0, "
                      "Not attempted=3"));
  EXPECT_EQ(View.StatusText, text);
}

TEST_F(TDriverFixture, SelectionFaultsStopBeforeAnythingStarts) {
  SelectImage(Dir.File("missing.img"));
  Driver->StartFastScan();
  EXPECT_FALSE(Driver->IsRunning());
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ClearResultsList", "ShowWarning(Please select an existing disk "
                                                                       "image file.\n\"" + Dir.File("missing.img") +
                                                                       "\" does not exist.)"}));
  // A refused selection leaves the target unset.
  EXPECT_TRUE(Driver->Target().SourcePath.empty());
}

// "Recover All" is the normal recovery over every result of the scan.
TEST_F(TDriverFixture, RecoverAllRecoversEveryResult) {
  // Without a prior scan, RecoverAll only warns and opens no folder picker.
  Driver->RecoverAll();
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ShowWarning(Please run Scan first.)"}));
  SelectImage(FixturePath("tools_exfat.img"));
  Driver->StartFastScan();
  RunToIdle();
  ASSERT_FALSE(Driver->FFound.empty());
  View.PickFolderAnswer = true;
  View.PickFolderPath = Dir.File("out");
  Driver->RecoverAll();
  RunToIdle();
  const TRecoveryCounts& counts = Driver->LastRecovery();
  // Every result of the scan is recovered, so OK equals the list size.
  EXPECT_EQ(counts.OK, static_cast<int>(Driver->FFound.size()));
  EXPECT_EQ(counts.Failed, 0);
  EXPECT_TRUE(MemoHas("Recovery of all files finished. OK=" + std::to_string(counts.OK) + ","));
}

TEST_F(TDriverFixture, LibraryRouteWithAFolderThatCannotBeResolvedReturnsToIdle) {
  SelectImage(FixturePath("tools_exfat.img"), swRecycleBin);
  Driver->StartFastScan();
  // The folder lookup fails before the call returns, yet the run state was switched on and back
  // off first.
  EXPECT_FALSE(Driver->IsRunning());
  ASSERT_GE(View.Calls.size(), 4u);
  EXPECT_EQ(View.Calls[1], "SetRunState(true)");
  EXPECT_EQ(View.Calls[2], "SetRunState(false)");
  EXPECT_EQ(View.Calls[3], "ShowError(Cannot resolve folder path segment \"$Recycle.Bin\" under \"/$Recycle.Bin\".)");
  EXPECT_TRUE(MemoHas("Resolving path inode: step 1/1 ($Recycle.Bin) ..."));
  EXPECT_TRUE(MemoHas("ERROR: Cannot resolve folder path segment"));
}

TEST_F(TDriverFixture, LibraryRouteListsAnExfatImage) {
  SelectImage(FixturePath("tools_exfat.img"));
  Driver->StartFastScan();
  RunToIdle();
  // A non-NTFS image is listed through the library route, and the target's file system stays
  // fsNone.
  EXPECT_EQ(Driver->Target().FileSystem, fsNone);
  EXPECT_TRUE(MemoHas("Listing the file system through the library for a non-NTFS scan path."));
  EXPECT_TRUE(MemoHas("Listing completed: "));
  EXPECT_FALSE(Driver->FFound.empty());
  // Library paths are rooted, so every one begins with '/'.
  for (const TFoundFile& f : Driver->FFound) EXPECT_EQ(f.FullPath.front(), '/');
}

TEST_F(TDriverFixture, RecoverySurvivesAFailingFileAndCounts) {
  SelectImage(FixturePath("ntfs_main.img"));
  Driver->StartFastScan();
  RunToIdle();
  ASSERT_GE(Driver->FFound.size(), 3u);
  // An inode text that cannot be parsed makes this one file fail, while its neighbours still
  // recover.
  Driver->FFound[1].Inode = "(deleted)";
  View.Checked = {0, 1, 2};
  View.PickFolderAnswer = true;
  View.PickFolderPath = Dir.File("out");
  View.Calls.clear();
  Driver->RecoverSelected();
  RunToIdle();
  // Back to idle before the last box, so nothing looks busy while it is open.
  EXPECT_EQ(View.Calls,
            (std::vector<std::string>{"PickOutputFolder", "SetRunState(true)", "SetRunState(false)",
                                      "ShowRecoveryResult(Recovery finished.\nRecovered: 2 (0 of them damaged); not "
                                      "written: 0 overwritten; failed: 1\n1 file: Invalid inode/meta value parsed: "
                                      "\"(deleted)\" (path: " +
                                          Driver->FFound[1].FullPath + ")\nOutput folder: " + Dir.File("out") + " | " +
                                          Dir.File("out") + ")"}));
  EXPECT_TRUE(MemoHas("RECOVER ERROR: " + Driver->FFound[1].FullPath + " -> Invalid inode/meta value parsed"));
  EXPECT_TRUE(MemoHas("Selected recovery finished. OK=2, Failed=1, Damaged=0"));
  // A recovered file is written at its full path below the output folder.
  EXPECT_TRUE(FileExists(Dir.File("out/" + Driver->FFound[0].FullPath)));
  EXPECT_TRUE(FileExists(Dir.File("out/" + Driver->FFound[2].FullPath)));
}

// A source gone bad between the scan and the recovery: nothing comes back, and the summary says so
// first and why (the window shows it as a warning).
TEST_F(TDriverFixture, RecoveryWhereEveryFileFailsSaysSoAndWhy) {
  const std::string image = Dir.File("card.img");
  // Works on a copy so the fixture image itself is never changed.
  std::filesystem::copy_file(FixturePath("tools_exfat.img"), image);
  SelectImage(image);
  Driver->StartFastScan();
  RunToIdle();
  const int files = static_cast<int>(Driver->FFound.size());
  ASSERT_GE(files, 2);
  // Truncating to zero and growing back to 1 MiB leaves only zero bytes where the scanned volume
  // was.
  std::filesystem::resize_file(image, 0);
  std::filesystem::resize_file(image, 1 << 20);
  View.PickFolderAnswer = true;
  View.PickFolderPath = Dir.File("out");
  View.Calls.clear();
  Driver->RecoverAll();
  RunToIdle();
  ASSERT_EQ(View.Calls.size(), 4u);
  const std::string& box = View.Calls.back();
  EXPECT_EQ(box.rfind("ShowRecoveryResult(Recovery failed: no file was recovered.\nRecovered: 0 (0 of them damaged); "
                      "not written: 0 overwritten; failed: " +
                          std::to_string(files) + "\n" + std::to_string(files) +
                          " files: The file reader cannot open the file system: ",
                      0),
            0u)
      << box;
  // Every file failed for the same cause, so the causes collapse to one reason.
  EXPECT_EQ(Driver->LastRecovery().FailureReasons.size(), 1u);
}

TEST_F(TDriverFixture, OverwrittenFilesAreWrittenOnlyWhenTheUserSaysSo) {
  SelectImage(FixturePath("ntfs_main.img"));
  Driver->StartFastScan();
  RunToIdle();
  ASSERT_GE(Driver->FFound.size(), 3u);
  // Both texts begin with "Overwritten", so both rows count as overwritten and the question
  // reports 2.
  Driver->FFound[0].DamageText = "Overwritten";
  Driver->FFound[2].DamageText = "Overwritten sampled";
  View.Checked = {0, 1, 2};
  View.PickFolderAnswer = true;
  // Runs the same selection twice, declining and then accepting, each into its own folder.
  for (const bool answer : {false, true}) {
    const std::string out = Dir.File(answer ? "with" : "without");
    View.PickFolderPath = out;
    View.WriteOverwrittenAnswer = answer;
    View.Calls.clear();
    Driver->RecoverSelected();
    RunToIdle();
    ASSERT_GE(View.Calls.size(), 2u);
    EXPECT_EQ(View.Calls[0], "AskWriteOverwritten(2)");  // asked before the folder is chosen
    EXPECT_EQ(View.Calls[1], "PickOutputFolder");
    // Declining leaves rows 0 and 2 unwritten (1 recovered). Accepting writes all 3, and the 2
    // overwritten ones count as damaged.
    const std::string counted = answer ? "Recovered: 3 (2 of them damaged); not written: 0 overwritten; failed: 0"
                                       : "Recovered: 1 (0 of them damaged); not written: 2 overwritten; failed: 0";
    EXPECT_NE(View.Calls.back().find("\n" + counted + "\n"), std::string::npos) << View.Calls.back();
    EXPECT_EQ(FileExists(out + "/" + Driver->FFound[0].FullPath), answer);
    EXPECT_TRUE(FileExists(out + "/" + Driver->FFound[1].FullPath));
    EXPECT_EQ(FileExists(out + "/" + Driver->FFound[2].FullPath), answer);
  }
}

TEST_F(TDriverFixture, FlsRoutePartitionListsAndRecoversLikeTheBareVolume) {
  // Scans, lists each result as inode, path and size, ticks every row and recovers them all into
  // out.
  auto scanAndRecoverAll = [this](const std::string& image, int partition, const std::string& out) {
    SelectImage(FixturePath(image));
    View.Selection.PartitionNumber = partition;
    Driver->StartFastScan();
    RunToIdle();
    std::vector<std::string> listed;
    for (const TFoundFile& f : Driver->FFound) listed.push_back(f.Inode + " " + f.FullPath + " " + std::to_string(f.SizeBytes));
    View.Checked.clear();
    for (size_t i = 0; i < Driver->FFound.size(); ++i) View.Checked.push_back(i);
    View.PickFolderAnswer = true;
    View.PickFolderPath = Dir.File(out);
    Driver->RecoverSelected();
    RunToIdle();
    return listed;
  };
  const auto bare = scanAndRecoverAll("tools_exfat.img", 0, "bare");
  EXPECT_FALSE(Driver->Target().HasWindow());

  const auto part = scanAndRecoverAll("mbr_disk.img", 3, "part");
  // Partition 3 starts at sector 28672: 28672 × 512 = 14,680,064 bytes. Its 16384 sectors give
  // 8,388,608 bytes, the 8.0 MB in the partition listing.
  EXPECT_EQ(Driver->Target().Window.Offset, 28672u * 512);
  EXPECT_EQ(Driver->Target().Window.Length, 16384u * 512);
  ASSERT_FALSE(bare.empty());
  // The same inodes, paths and sizes show the partition read through its window exactly as the
  // bare volume.
  EXPECT_EQ(part, bare);
  const auto bareFiles = RecoveredFileHashes(Dir.File("bare"));
  ASSERT_FALSE(bareFiles.empty());
  EXPECT_EQ(RecoveredFileHashes(Dir.File("part")), bareFiles);
}

TEST_F(TDriverFixture, PartitionSwitchReachesFolderResolution) {
  SelectImage(FixturePath("mbr_disk.img"), swRecycleBin);
  View.Selection.PartitionNumber = 3;
  Driver->StartFastScan();
  RunToIdle();
  // The memo reports the chosen partition's start sector and length in sectors.
  EXPECT_TRUE(MemoHas("Partition: 3 (start sector 28672, 16384 sectors)"));
  auto memo = View.MemoMessages();
  EXPECT_TRUE(std::any_of(memo.begin(), memo.end(), [](const std::string& line) {
    // Checks the echoed command line: it passes the partition start as its -o sector offset.
    return line.rfind("> ", 0) == 0 && line.find(" -o 28672 ") != std::string::npos &&
           line.find(" <<< A") != std::string::npos;
  }));
}

TEST_F(TDriverFixture, MissingPartitionStopsBeforeAnythingStarts) {
  SelectImage(FixturePath("gpt_disk.img"));
  View.Selection.PartitionNumber = 2;
  Driver->StartFastScan();
  EXPECT_FALSE(Driver->IsRunning());
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ClearResultsList",
                                                   "ShowWarning(Partition 2 was not found on this disk.)"}));
  // A volume without a partition table has no partitions, so any partition number is refused.
  SelectImage(FixturePath("ntfs_main.img"));  // a bare volume has no partition 1
  View.Selection.PartitionNumber = 1;
  View.Calls.clear();
  Driver->StartFastScan();
  EXPECT_EQ(View.Calls.back(), "ShowWarning(Partition 1 was not found on this disk.)");
}

TEST_F(TDriverFixture, RecoveryNeedsTickedRowsAndAScan) {
  // With nothing ticked, the ticked-rows warning comes first. With a row ticked but no scan, the
  // scan warning comes next.
  Driver->RecoverSelected();
  View.Checked = {0};
  Driver->RecoverSelected();
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ShowWarning(Please mark at least one file for recovery.)",
                                                   "ShowWarning(Please run Scan first.)"}));
}

// A scan kept in a file comes back as it was, without reading the volume, and recovers the same
// bytes; the source it names must still be that volume.
TEST_F(TDriverFixture, SavedScanOpensAndRecoversOnlyFromItsOwnVolume) {
  const std::string image = Dir.File("card.img");
  std::filesystem::copy_file(FixturePath("fat32_main.img"), image);
  SelectImage(image);
  View.Calls.clear();
  Driver->StartFastScan();
  // Refused while the scan runs; the check below shows that no file was written.
  EXPECT_FALSE(Driver->SaveScan(Dir.File("early.json")));  // not while it runs
  EXPECT_EQ(View.Calls.back(), "ShowWarning(A scan or recovery is running. Save the scan when it has finished.)");
  RunToIdle();
  ASSERT_GE(Driver->FFound.size(), 3u);
  ASSERT_TRUE(Driver->SaveScan(Dir.File("scan.json")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("early.json")));
  const std::vector<TFoundFile> scanned = Driver->FFound;

  TRecordingView view;
  // A second driver with its own view and debug log shares the queue, as a new window would.
  TScanDriver opened(Queue, view, Dir.File("debug2.log"));
  ASSERT_TRUE(opened.OpenScan(Dir.File("scan.json")));
  // Opening a saved scan clears and fills the list without changing the run state, because the
  // volume is not read.
  EXPECT_EQ(view.Calls, (std::vector<std::string>{"ClearResultsList", "FillResultsList"}));
  ASSERT_EQ(opened.FFound.size(), scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) EXPECT_EQ(opened.FFound[i].FullPath, scanned[i].FullPath);
  EXPECT_EQ(opened.Target().SourcePath, image);
  EXPECT_EQ(opened.Target().FileSystem, fsFat32);

  view.Checked = {0, 1, 2};
  view.PickFolderAnswer = true;
  view.PickFolderPath = Dir.File("from-saved");
  opened.RecoverSelected();
  // Pumped by hand because RunToIdle watches the fixture's Driver, not this one.
  for (int i = 0; i < 600 && opened.IsRunning(); ++i) Queue.WaitAndRun(100);
  Queue.RunPending();
  View.Checked = {0, 1, 2};
  View.PickFolderAnswer = true;
  View.PickFolderPath = Dir.File("from-scan");
  Driver->RecoverSelected();
  RunToIdle();
  EXPECT_EQ(test::RecoveredFileHashes(Dir.File("from-saved")).size(), 3u);
  EXPECT_EQ(test::RecoveredFileHashes(Dir.File("from-saved")), test::RecoveredFileHashes(Dir.File("from-scan")));

  // One byte changed in the volume's first MiB: refused before a folder is asked for.
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  // Byte 4096 lies within the first MiB, whose SHA-256 identifies the volume (see the check at the
  // end).
  bytes[4096] ^= 0x5A;
  test::WriteFileBytes(image, bytes);
  view.Calls.clear();
  view.PickFolderPath = Dir.File("refused");
  opened.RecoverSelected();
  // The single call shows the refusal comes before the folder picker.
  ASSERT_EQ(view.Calls.size(), 1u);
  EXPECT_EQ(view.Calls[0], "ShowError(" + image + " is not the volume this scan was made of (" + image +
                               "): its first MiB differs. Nothing was recovered.)");
  EXPECT_EQ(view.ErrorCauses.back(), ekOtherVolume);
  EXPECT_FALSE(opened.IsRunning());
  EXPECT_FALSE(std::filesystem::exists(Dir.File("refused")));

  // Saved again, an opened scan keeps the identity of the volume it was made of.
  ASSERT_TRUE(opened.SaveScan(Dir.File("again.json")));
  // The hash saved again is the one from the original scan, not one computed from the changed
  // image.
  EXPECT_EQ(ReadSavedScanFile(Dir.File("again.json")).Info.Source.FirstMiBSha256,
            ReadSavedScanFile(Dir.File("scan.json")).Info.Source.FirstMiBSha256);
}

TEST_F(TDriverFixture, AnUnreadableSavedScanLeavesTheListAsItWas) {
  // Three bytes of JSON that stop in the middle of a key, which is reported as a file cut short.
  test::WriteFileBytes(Dir.File("photo.json"), {'{', '"', 'a'});
  // Two placeholder entries show that a failed open leaves the list untouched.
  Driver->FFound.resize(2);
  EXPECT_FALSE(Driver->OpenScan(Dir.File("photo.json")));
  EXPECT_EQ(View.Calls, (std::vector<std::string>{"ShowError(The saved scan " + Dir.File("photo.json") +
                                                   " cannot be opened: it ends early (the file was cut short).)"}));
  EXPECT_EQ(View.ErrorCauses.back(), ekBadSavedScan);
  EXPECT_EQ(Driver->FFound.size(), 2u);
  // Even with two entries in FFound, saving still asks for a scan, so a non-empty list alone does
  // not allow a save.
  EXPECT_FALSE(Driver->SaveScan(Dir.File("none.json")));  // nothing scanned yet
  EXPECT_EQ(View.Calls.back(), "ShowWarning(Please run Scan first.)");
}

}  // namespace
}  // namespace vantrel
