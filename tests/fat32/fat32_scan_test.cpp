/*
 * Runs the whole FAT32 fast scan on fixture images described by JSON manifests and on small
 * volumes built with TFatImageBuilder. It checks the files found, their order, paths, inodes and
 * conditions, and the exact log and progress lines. TScanRun gathers reporter output on the
 * calling thread and keeps the result. TCraftedVolume starts every case from a label and one
 * deleted root file, then writes entries and FAT values before scanning. Tests that drive the
 * stages themselves call OpenFat32Source, ReadFat32Geometry, optionally LoadFatAllocation,
 * WalkFatDirectory and then FindLostFolders, in that order.
 */
#include "fat32/fat32_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "fat32/fat32_condition.h"
#include "fat32/fat32_lost_folders.h"
#include "fat32/fat_image_builder.h"
#include "platform/os_error.h"
#include "scan/fs_detect.h"
#include "scan/date_time.h"
#include "scan/main_thread_queue.h"
#include "scan/masks.h"

namespace vantrel {
namespace {

using test::Deleted;
using test::LfnEntries;
using test::ShortEntry;
using test::TFatImageBuilder;

// Runs a scan and keeps every line and progress text it reports.
struct TScanRun {
  std::stop_source Stop;
  TFat32ScanResult Result;
  std::vector<std::string> Lines;
  std::vector<std::string> Progress;
  TScanReporter Reporter;

  TScanRun() {
    Reporter.SafeLog = [this](const std::string& line) { Lines.push_back(line); };
    // Every progress report is text only: position and maximum must both be 0.
    Reporter.SafeProgress = [this](uint64_t position, uint64_t maximum, const std::string& text) {
      EXPECT_EQ(position, 0u);
      EXPECT_EQ(maximum, 0u);
      Progress.push_back(text);
    };
  }
  // A fresh TScanContext per call carries the stop token and reporter. Result is replaced only
  // when the scan returns, so a throw leaves it as it was.
  void Run(const std::string& source, const std::vector<std::string>& masks = {"*.*"}) {
    TScanContext context;
    context.Stop = Stop.get_token();
    context.Reporter = Reporter;
    Result = FastScanFat32Direct({.SourcePath = source, .Masks = masks}, context);
  }
  bool HasLine(const std::string& line) const { return std::find(Lines.begin(), Lines.end(), line) != Lines.end(); }
  size_t CountStarting(const std::string& prefix) const {
    // Counts log lines that begin with prefix.
    return std::count_if(Lines.begin(), Lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const TFoundFile& f : Result.Found) paths.push_back(f.FullPath);
    return paths;
  }
};

nlohmann::json Manifest(const std::string& image) {
  // The lost-folder image has its own manifest file; both files are keyed by image name.
  const char* file = image == "fat32_lost.img" ? "fat32/lost_manifest.json" : "fat32/manifest.json";
  return test::ReadJsonFile(test::FixtureSourcePath(file))[image];
}

class Fat32FixtureImages : public ::testing::TestWithParam<std::string> {};

TEST_P(Fat32FixtureImages, FindsEveryDeletedFileOfTheManifest) {
  nlohmann::json manifest = Manifest(GetParam());
  TScanRun run;
  run.Run(test::FixturePath(GetParam()));

  std::map<std::string, const TFoundFile*> found;
  for (const TFoundFile& f : run.Result.Found) {
    // Each path may appear once, and emplace reports a repeat.
    EXPECT_TRUE(found.emplace(f.FullPath, &f).second) << "twice: " << f.FullPath;
  }
  size_t reported = 0;
  for (const auto& entry : manifest["files"]) {
    std::string path = entry["path"];
    auto it = found.find(path);
    // Files the manifest marks as not reported must be absent.
    if (!entry["reported"].get<bool>()) {
      EXPECT_EQ(it, found.end()) << "not expected: " << path;
      continue;
    }
    ++reported;
    ASSERT_NE(it, found.end()) << "missing: " << path;
    const TFoundFile& f = *it->second;
    EXPECT_EQ(f.Inode, entry["inode"].get<std::string>()) << path;
    EXPECT_EQ(f.SizeBytes, entry["size"].get<int64_t>()) << path;
    EXPECT_TRUE(f.HasModDate) << path;
    // The volume keeps local time; the image was made with TZ=UTC, so the listing's epoch is the stored time.
    EXPECT_EQ(FormatDateTimeText(f.ModDateUtc), FormatDateTimeText(UnixToDateTime(entry["mtime_epoch"]))) << path;
    EXPECT_TRUE(f.IsDeleted);
    EXPECT_FALSE(f.IsDir);
    EXPECT_EQ(f.FileType, "r/r");
    // Manifest entries without condition or score expect an intact file: Excellent and 100.
    EXPECT_EQ(f.DamageText, entry.value("condition", "Excellent")) << path;
    EXPECT_EQ(f.DamageScore, entry.value("score", 100)) << path;
  }
  // Together with the loop, this means nothing was found beyond the manifest's reported files.
  EXPECT_EQ(found.size(), reported);

  int sector = manifest["bytes_per_sector"];
  int cluster = manifest["cluster_size"];
  EXPECT_TRUE(run.HasLine("Fast FAT32 scan: reading FAT and directory entries directly..."));
  // The geometry line must appear exactly once and match the image's sector and cluster sizes.
  EXPECT_EQ(run.CountStarting(fmt::format("Fast FAT32 geometry: bps={} cluster={} root_cluster=2 fat_sectors=",
                                          sector, cluster)),
            1u);
  EXPECT_EQ(run.Lines.back(), fmt::format("Fast FAT32 scan complete: found={} lost_folders={} skipped_deleted_dirs=0",
                                          found.size(), manifest.value("lost_folders", 0)));
  EXPECT_EQ(run.Progress.front(), "Scanning FAT32 directories...");
  EXPECT_EQ(run.Progress.back(), fmt::format("Preparing FAT32 results... Found {} files.", found.size()));
  // The tick starts at 0, so the first directory walked to its end reports progress.
  ASSERT_GE(run.Progress.size(), 3u);
  EXPECT_EQ(run.Progress[1].rfind("Scanning FAT32 directories... found ", 0), 0u) << run.Progress[1];
  // A folder that spans more than one cluster, with deleted files beyond its first: /Many is live,
  // /DCIM/Camera deleted.
  const std::string spanning = GetParam() == "fat32_lost.img" ? "/DCIM/Camera" : "/Many";
  auto many = std::find_if(run.Lines.begin(), run.Lines.end(), [&](const std::string& l) {
    return l.rfind("FAT32 DBG walk dir read ok: path=\"" + spanning + "\" ", 0) == 0;
  });
  ASSERT_NE(many, run.Lines.end());
  // Reads the number after bytes= in the walk line. More than one cluster's worth shows the folder
  // was read past its first cluster.
  size_t bytes = std::stoul(many->substr(many->find(" bytes=") + 7));
  EXPECT_GT(bytes, static_cast<size_t>(cluster));
}

INSTANTIATE_TEST_SUITE_P(Images, Fat32FixtureImages,
                         ::testing::Values("fat32_main.img", "fat32_4k.img", "fat32_lost.img"), [](const auto& instance) {
                           return instance.param == "fat32_main.img" ? "Main"
                                  : instance.param == "fat32_4k.img" ? "FourKiBSectors"
                                                                 : "LostFoldersAndReuse";
                         });

TEST(Fat32Fixture, DeletedFolderPastItsFirstClusterAndLostFolders) {
  nlohmann::json manifest = Manifest("fat32_lost.img");
  TScanRun run;
  run.Run(test::FixturePath("fat32_lost.img"));
  // Camera's 76 entries fill five clusters, all read as the deleted folder's own.
  int camera = manifest["camera_cluster"];
  // 76 × 32 = 2432 bytes, which rounds up to five 512-byte clusters, 2560 bytes.
  EXPECT_TRUE(run.HasLine(fmt::format("FAT32 DBG walk dir read ok: path=\"/DCIM/Camera\" cluster={} bytes=2560 deleted=True", camera)));
  // Exactly two lost folders, found by a single search.
  EXPECT_EQ(run.CountStarting("FAT32 DBG lost folder: cluster="), 2u);
  EXPECT_EQ(run.CountStarting("FAT32 DBG lost folder search: free_clusters_read="), 1u);
  // In walk order, then the lost folders in cluster order.
  std::vector<std::string> paths = run.Paths();
  // Indexes 20 and 24 lie among the lost-folder files, which come after every walked one.
  ASSERT_EQ(paths.size(), 25u);
  EXPECT_EQ(paths[0], "/partly reused.jpg");
  EXPECT_EQ(paths[2].rfind("/DCIM/Camera/", 0), 0u);
  EXPECT_EQ(paths[20].rfind("/Lost folder ", 0), 0u);
  EXPECT_EQ(paths[24].rfind("/Trips/Lost folder ", 0), 0u);
}

TEST(Fat32Fixture, WalkOrderIsDepthFirst) {
  TScanRun run;
  run.Run(test::FixturePath("fat32_main.img"));
  std::vector<std::string> paths = run.Paths();
  auto position = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  // Root files come before those of subfolders. A subfolder's whole subtree comes before the next
  // sibling, so /OldFolder's deepest file precedes /Many, whose files come last.
  EXPECT_LT(position("/_ELETED.TXT"), position("/Docs/report 2023 final.docx"));
  EXPECT_LT(position("/Docs/report 2023 final.docx"), position("/Docs/Sub/deep file in sub.jpg"));
  EXPECT_LT(position("/OldFolder/_ATA.BIN"), position("/OldFolder/Inner/inner note.txt"));
  EXPECT_LT(position("/OldFolder/Inner/inner note.txt"), position("/OldFolder/Inner/Deeper/_EEP.TXT"));
  EXPECT_LT(position("/OldFolder/Inner/Deeper/_EEP.TXT"), position("/Many/file number 05 of many.txt"));
  EXPECT_LT(position("/Many/file number 33 of many.txt"), position("/Many/file number 40 of many.txt"));
  EXPECT_EQ(position("/Many/file number 40 of many.txt"), static_cast<long>(paths.size()) - 1);
}

TEST(Fat32Fixture, ReusedFolderClustersAreSkippedAndSaySo) {
  nlohmann::json manifest = Manifest("fat32_main.img");
  int gone = manifest["reused_dir_clusters"]["/Alias/Gone Dir"];
  int oldStuff = manifest["reused_dir_clusters"]["/Trash2/Old Stuff"];
  TScanRun run;
  run.Run(test::FixturePath("fat32_main.img"));
  // A deleted folder whose first cluster the FAT now marks as used is not read; the log gives
  // reason=reallocated.
  EXPECT_TRUE(run.HasLine(fmt::format("FAT32 DBG skip deleted dir: path=\"/Alias/Gone Dir\" cluster={} reason=reallocated", gone)));
  EXPECT_TRUE(run.HasLine(fmt::format("FAT32 DBG skip deleted dir: path=\"/Trash2/Old Stuff\" cluster={} reason=reallocated", oldStuff)));
  // The live folder that took the freed cluster is walked all the same; the deleted one is never read.
  EXPECT_EQ(run.CountStarting(fmt::format("FAT32 DBG walk dir read ok: path=\"/Zeta Reuse\" cluster={} ", gone)), 1u);
  EXPECT_EQ(run.CountStarting("FAT32 DBG walk dir read ok: path=\"/Alias/Gone Dir\""), 0u);
  // Deleted folders whose clusters are free are read from their first cluster.
  EXPECT_EQ(run.CountStarting("FAT32 DBG walk dir read ok: path=\"/OldFolder/Inner/Deeper\""), 1u);
  // Three deleted folders of this image are read from their first cluster through the fallback.
  EXPECT_EQ(run.CountStarting("FAT32 DBG deleted dir fallback: start="), 3u);
}

TEST(Fat32Fixture, MasksLimitTheResults) {
  TScanRun run;
  // Masks ignore case, so *.JPG finds the lower-case .jpg files.
  run.Run(test::FixturePath("fat32_main.img"), {"*.pdf", "*.JPG"});
  std::vector<std::string> paths = run.Paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/Docs/Sub/deep file in sub.jpg", "/OldFolder/photo one.jpg",
                                             "/deleted long name document.pdf", "/Überweisung März.pdf"}));
  TScanRun invalid;
  EXPECT_THROW(invalid.Run(test::FixturePath("fat32_main.img"), {"[]"}), TVantrelError);
}

TEST(Fat32Fixture, ThroughTheRunLogDebugLinesStayOutOfTheMemo) {
  test::TTempDir dir;
  test::TRecordingView view;
  TPumpedQueue queue;
  // The run log hands messages through the queue to the view and writes debug lines to the given
  // file.
  TRunLog log(queue, view, dir.File("debug.log"));
  TScanContext context;
  context.Reporter = log.Fat32Reporter();
  TFat32ScanResult result;
  // The scan runs on a worker thread. Nothing reaches the view until RunPending runs on this
  // thread after the join.
  std::thread worker([&] { result = FastScanFat32Direct({.SourcePath = test::FixturePath("fat32_main.img"), .Masks = {"*.*"}}, context); });
  worker.join();
  queue.RunPending();
  std::vector<std::string> memo = view.MemoMessages();
  // Four memo lines: the start, one at index 1 left unchecked, the FAT line and the summary. No
  // DBG line reaches the memo.
  ASSERT_EQ(memo.size(), 4u);
  EXPECT_EQ(memo[0], "Fast FAT32 scan: reading FAT and directory entries directly...");
  EXPECT_EQ(memo[2], "FAT32 damage analysis enabled: read the FAT (68528 clusters).");
  EXPECT_EQ(memo[3],
            fmt::format("Fast FAT32 scan complete: found={} lost_folders=0 skipped_deleted_dirs=0", result.Found.size()));
  std::string file(reinterpret_cast<const char*>(test::ReadFileBytes(dir.File("debug.log")).data()),
                   test::ReadFileBytes(dir.File("debug.log")).size());
  // In the file, debug lines are indented by two spaces and end with CRLF.
  EXPECT_NE(file.find("  FAT32 DBG walk dir: path=\"\" cluster=2 deleted=False depth=0 size_hint=0 allocated=True\r\n"),
            std::string::npos);
}

TEST(Fat32Scan, AStopBeforeTheWalkStillCompletes) {
  TScanRun run;
  // Stopped before the scan starts: nothing is found and the lost-folder search says it was
  // skipped, yet the summary and final progress lines still appear.
  run.Stop.request_stop();
  run.Run(test::FixturePath("fat32_main.img"));
  EXPECT_TRUE(run.Result.Found.empty());
  EXPECT_TRUE(run.Result.Statistics.Stopped);
  EXPECT_TRUE(run.HasLine("Lost folder search skipped: the scan was stopped."));
  EXPECT_EQ(run.Lines.back(), "Fast FAT32 scan complete: found=0 lost_folders=0 skipped_deleted_dirs=0");
  EXPECT_EQ(run.Progress.back(), "Preparing FAT32 results... Found 0 files.");
}

TEST(Fat32Scan, OpenAndGeometryFailuresLeaveTheResultsAlone) {
  TScanRun run;
  // Two default entries that a failing run must leave in place.
  run.Result.Found.resize(2);
  try {
    run.Run("/nonexistent/fat.img");
    FAIL();
  } catch (const TSourceOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"/nonexistent/fat.img\". No such file or directory");
  }
  test::TTempDir dir;
  TFatImageBuilder noFats;
  // Byte 16 of the boot sector is the number of FATs; zero makes the geometry invalid.
  noFats.Bytes[16] = 0;
  try {
    run.Run(noFats.Save(dir));
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "Fast FAT32 scan failed: invalid FAT32 geometry.");
  }
  EXPECT_EQ(run.Result.Found.size(), 2u);
}

TEST(Fat32Scan, ADeviceThatCannotBeOpenedNamesTheErrorNumber) {
  // A block-device node whose driver does not exist: open() fails with ENXIO.
  test::TTempDir dir;
  std::string node = dir.File("nodev");
  // Making the node needs privileges; where mknod fails, the test is skipped.
  if (mknod(node.c_str(), S_IFBLK | 0600, makedev(240, 250)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root and a folder without nodev)";
  TScanRun run;
  run.Result.Found.resize(1);
  try {
    run.Run(node);
    FAIL();
  } catch (const TSourceOpenError&) {
    // A TSourceOpenError here would carry the plain open message instead of the scan's own wording
    // with the error number.
    FAIL() << "the device failure is worded by the engine";
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Fast FAT32 scan failed: cannot open " + node + ", error 6 (No such device or address)");
  }
  EXPECT_EQ(run.Result.Found.size(), 1u);
  // Detection says why the device cannot be read, instead of "no file system".
  try {
    // Detection reports the same failure as a TSourceOpenError whose cause is the errno value.
    DetectFileSystem(node);
    ADD_FAILURE() << "no error";
  } catch (const TSourceOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open " + node + ". No such device or address");
    EXPECT_EQ(e.Cause(), std::errc::no_such_device_or_address);
  }
}

// A volume with one deleted file in the root and whatever the case adds.
struct TCraftedVolume : ::testing::Test {
  // 512-byte sectors, one sector per cluster, and clusters 2 to 201. The root at cluster 2 holds a
  // volume label in slot 0 and the deleted ROOTFILE.TXT, starting at cluster 50, in slot 1.
  TCraftedVolume() : Image(512, 1, 200) {
    Image.PutEntry(2, 0, ShortEntry("VOLUME     ", 0x08, 0, 0));
    Image.PutEntry(2, 1, Deleted(ShortEntry("ROOTFILETXT", 0x20, 50, 10)));
  }
  // Saves the built image into the temporary folder and scans it with the default mask *.*.
  void Scan() { Run.Run(Image.Save(Dir)); }
  test::TTempDir Dir;
  TFatImageBuilder Image;
  TScanRun Run;
};

TEST_F(TCraftedVolume, ARootChainThatLoopsEndsAtItsCap) {
  // Cluster 2's FAT entry names itself, so the root chain never ends. The read stops at 2097152
  // bytes (4096 clusters of 512), and the root file is still listed once.
  Image.SetFat(2, 2);
  Scan();
  EXPECT_EQ(Run.Paths(), std::vector<std::string>{"/_OOTFILE.TXT"});
  EXPECT_TRUE(Run.HasLine("FAT32 DBG dir read chain: start=2 size=0 bytes_read=2097152 deleted=False"));
}

TEST_F(TCraftedVolume, AFreeRootClusterEndsTheWalkWithoutError) {
  // A free root cluster is read as no chain, so the walk logs a failure and goes on. The root's
  // bytes are found again as a lost folder named after cluster 2.
  Image.SetFat(2, 0);
  Scan();
  EXPECT_TRUE(Run.HasLine("FAT32 DBG walk dir read failed: path=\"\" cluster=2 deleted=False size_hint=0"));
  // The walk ends there; the search of free clusters still finds the root's entries.
  EXPECT_EQ(Run.Paths(), std::vector<std::string>{"/Lost folder 2/_OOTFILE.TXT"});
  EXPECT_EQ(Run.Lines.back(), "Fast FAT32 scan complete: found=1 lost_folders=1 skipped_deleted_dirs=0");
}

TEST_F(TCraftedVolume, ImpossibleClustersInEntriesAreSkipped) {
  // The first three start clusters lie far past the volume's last cluster, 201, and cluster 1
  // comes before the first data cluster. The deleted folders fail their fallback read, LIVEBAD
  // fails its walk, LIVEONE is never walked, and the deleted FARFILE is still listed.
  Image.PutEntries(2, 2,
                   {Deleted(ShortEntry("BADDIR1    ", 0x10, 0x0FFFFFF0, 0)),
                    Deleted(ShortEntry("BADDIR2    ", 0x10, 0xFFFFFFFF, 0x7FFFFFFF)),
                    ShortEntry("LIVEBAD    ", 0x10, 0x00FFFFFF, 0), ShortEntry("LIVEONE    ", 0x10, 1, 0),
                    Deleted(ShortEntry("FARFILE TXT", 0x20, 0x0FFFFFFE, 99))});
  Scan();
  EXPECT_EQ(Run.Paths(), (std::vector<std::string>{"/_OOTFILE.TXT", "/_ARFILE.TXT"}));
  EXPECT_TRUE(Run.HasLine("FAT32 DBG deleted dir fallback failed: start=268435440 size=0"));
  EXPECT_TRUE(Run.HasLine("FAT32 DBG deleted dir fallback failed: start=4294967295 size=2147483647"));
  EXPECT_TRUE(Run.HasLine("FAT32 DBG walk dir read failed: path=\"/LIVEBAD\" cluster=16777215 deleted=False size_hint=0"));
  EXPECT_EQ(Run.CountStarting("FAT32 DBG walk dir: path=\"/LIVEONE\""), 0u);
}

TEST_F(TCraftedVolume, DeletedFoldersFollowOnlyDeletedSubfolders) {
  // /GONE (deleted, cluster 10 free) holds a deleted subfolder, a live-marked subfolder and a file
  // whose long-name entries are still live.
  std::vector<uint8_t> file = ShortEntry("LONGFI~1TXT", 0x20, 60, 5);
  // Dot entries take slots 0–1, the two long-name parts 2–3, the file 4, SUBDEL 5 and SUBLIVE 6,
  // which matches idx=6 in the log.
  std::vector<std::vector<uint8_t>> gone = test::DotEntries(10, 0);
  for (auto& e : LfnEntries(u"long file name.txt", test::Checksum11(file))) gone.push_back(e);
  gone.push_back(file);
  gone.push_back(Deleted(ShortEntry("SUBDEL     ", 0x10, 11, 0)));
  gone.push_back(ShortEntry("SUBLIVE    ", 0x10, 12, 0));
  Image.PutEntries(10, 0, gone);
  Image.PutEntries(11, 0, test::DotEntries(11, 10));
  Image.PutEntry(11, 2, Deleted(ShortEntry("INSUB   TXT", 0x20, 61, 5)));
  Image.PutEntries(12, 0, test::DotEntries(12, 10));
  Image.PutEntry(12, 2, Deleted(ShortEntry("NEVER   TXT", 0x20, 62, 5)));
  // The root's entry for /GONE goes in slot 2; cluster 10's FAT entry is left free.
  Image.PutEntry(2, 2, Deleted(ShortEntry("GONE       ", 0x10, 10, 0)));
  Scan();
  // The skipped folder's cluster is free and still a folder: the search after the walk lists it under
  // the path its entry gave.
  EXPECT_EQ(Run.Paths(), (std::vector<std::string>{"/_OOTFILE.TXT", "/_ONE/long file name.txt", "/_ONE/_UBDEL/_NSUB.TXT",
                                                    "/_ONE/SUBLIVE/_EVER.TXT"}));
  EXPECT_TRUE(Run.HasLine(
      "FAT32 DBG skip child dir in deleted parent: parent=\"/_ONE\" idx=6 name=\"SUBLIVE\" start=12 "
      "reason=live-child-under-deleted-parent"));
  EXPECT_TRUE(Run.HasLine(
      "FAT32 DBG dir candidate: parent=\"\" child=\"/_ONE\" idx=2 deleted=True start=10 size=0 allocated=False attr=10"));
  // The file is entry 4 of cluster 10: (8 × 512 + 128) / 32 + 3 = 135.
  EXPECT_EQ(Run.Result.Found[1].Inode, std::to_string((Image.ClusterOffset(10) + 4 * 32 - Image.DataOffset()) / 32 + 3));
}

TEST_F(TCraftedVolume, LiveFoldersAreWalkedWhateverDeletedFolderHadTheirCluster) {
  // 0x0FFFFFFF marks cluster 20 as the end of a chain, so in use. The deleted LATER that claims it
  // is skipped, while both live folders are walked.
  Image.SetFat(20, 0x0FFFFFFF);
  Image.PutEntry(20, 0, Deleted(ShortEntry("INSIDE  TXT", 0x20, 70, 5)));
  Image.PutEntries(2, 2, {ShortEntry("FIRST      ", 0x10, 20, 0), Deleted(ShortEntry("LATER      ", 0x10, 20, 0)),
                          ShortEntry("THIRD      ", 0x10, 20, 0)});
  Scan();
  EXPECT_EQ(Run.Paths(), (std::vector<std::string>{"/_OOTFILE.TXT", "/FIRST/_NSIDE.TXT", "/THIRD/_NSIDE.TXT"}));
  EXPECT_TRUE(Run.HasLine("FAT32 DBG skip deleted dir: path=\"/_ATER\" cluster=20 reason=reallocated"));
}

TEST_F(TCraftedVolume, DirectoryCyclesEndAtTheDepthLimit) {
  // Every folder holds an entry pointing back at the root cluster.
  Image.PutEntry(2, 2, ShortEntry("LOOP       ", 0x10, 2, 0));
  Scan();
  // Each nested LOOP path walks the root again until depth 64. The 64 walks below the root plus
  // the root itself list the root file 65 times.
  EXPECT_EQ(Run.CountStarting("FAT32 DBG walk dir: path=\"/LOOP"), 64u);
  std::string deepest = "";
  for (int i = 0; i < 64; ++i) deepest += "/LOOP";
  EXPECT_EQ(Run.CountStarting("FAT32 DBG walk dir: path=\"" + deepest + "\" cluster=2 deleted=False depth=64 "), 1u);
  EXPECT_EQ(Run.Paths().size(), 65u);  // the root's file seen under each path
}

TEST_F(TCraftedVolume, TheRootIsWalkedOncePerVisitKey) {
  TFat32ScanContext context;
  std::vector<std::string> lines;
  context.Logger = [&](const std::string& line) { lines.push_back(line); };
  // Open and geometry must come first; no FAT is loaded, and the second walk with the same
  // arguments is skipped.
  context.OpenFat32Source(Image.Save(Dir));
  context.ReadFat32Geometry();
  WalkFatDirectory(context, "", 2, false, 0, 0);
  WalkFatDirectory(context, "", 2, false, 0, 0);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("FAT32 DBG walk dir: path=\"\"", 0) == 0; }),
            1);
  EXPECT_EQ(context.Found.size(), 1u);
}

TEST_F(TCraftedVolume, ConditionsFollowTheFatForTheClustersRecoveryReads) {
  // The volume has clusters 2..201; each file starts on a free cluster unless the case says otherwise.
  struct TCase {
    const char* Name11;
    uint32_t Start;
    uint32_t Size;
    std::vector<uint32_t> InUse;
    const char* Text;
    int Score;
  } cases[] = {
      {"INTACT  JPG", 60, 2048, {}, "Excellent", 100},
      {"QUARTER JPG", 70, 2048, {73}, "Damaged, 25% reused", 45},
      {"FEW     JPG", 100, 40 * 512, {102}, "Good, 3% reused", 80},
      {"MOST    JPG", 150, 4 * 512, {151, 152, 153}, "Poor, 75% reused", 15},
      {"FIRST   JPG", 90, 2048, {90}, "Overwritten", 0},
      {"EDGE    JPG", 200, 2048, {}, "Damaged, 50% reused", 45},  // two clusters past the volume's end
      {"OUTSIDE JPG", 202, 100, {}, "Overwritten", 0},
      {"EMPTY   JPG", 190, 0, {}, "Empty", 0},
  };
  // With 512-byte clusters: QUARTER covers 70–73 with 73 used, 1 of 4 = 25%. FEW covers 40
  // clusters with one used, 2.5% shown as 3%. MOST has 3 of 4 used. FIRST's start cluster is used,
  // hence Overwritten. EDGE covers 200–203, and the two past 201 count as reused, 50%. OUTSIDE
  // starts past the volume, and size 0 is Empty.
  std::vector<std::vector<uint8_t>> entries;
  for (const TCase& c : cases) {
    entries.push_back(Deleted(ShortEntry(c.Name11, 0x20, c.Start, c.Size)));
    // 0x0FFFFFFF marks a cluster as the end of a chain, so in use.
    for (uint32_t cluster : c.InUse) Image.SetFat(cluster, 0x0FFFFFFF);
  }
  Image.PutEntries(2, 2, entries);
  Scan();
  ASSERT_EQ(Run.Result.Found.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Found[0] is the root's own deleted file; the cases follow in entry order.
    const TFoundFile& f = Run.Result.Found[i + 1];
    EXPECT_EQ(f.DamageText, cases[i].Text) << f.FullPath;
    EXPECT_EQ(f.DamageScore, cases[i].Score) << f.FullPath;
  }
  EXPECT_TRUE(Run.HasLine("FAT32 damage analysis enabled: read the FAT (200 clusters)."));

  // A context whose FAT was never read cannot judge a file: Unknown, with score -1.
  TFat32ScanContext noFat;
  noFat.ClusterSize = 512;
  EXPECT_EQ(AssessFatFileCondition(noFat, 60, 100).Text(), "Unknown");
  EXPECT_EQ(AssessFatFileCondition(noFat, 60, 100).Score(), -1);
}

// /GONE, deleted, at cluster 10: its own first cluster full, then what the case puts after it.
struct TDeletedFolderRun : TCraftedVolume {
  TDeletedFolderRun() {
    // Two dot entries and 14 files fill all 16 slots of cluster 10, so the first cluster holds no
    // end marker.
    std::vector<std::vector<uint8_t>> first = test::DotEntries(10, 0);
    for (int i = 0; i < 14; ++i) first.push_back(Deleted(ShortEntry(fmt::format("A{:02}     TXT", i), 0x20, 100 + i, 10)));
    Image.PutEntries(10, 0, first);
    Image.PutEntry(2, 2, Deleted(ShortEntry("GONE       ", 0x10, 10, 0)));
  }
  // Writes count deleted files named letter plus a number into slots 0 onward of cluster; their
  // start clusters run from 120.
  void PutFiles(uint32_t cluster, char letter, int count) {
    for (int i = 0; i < count; ++i)
      Image.PutEntry(cluster, i, Deleted(ShortEntry(fmt::format("{}{:02}     TXT", letter, i), 0x20, 120 + i, 10)));
  }
  size_t CountUnder(const std::string& prefix) const {
    auto paths = Run.Paths();
    return std::count_if(paths.begin(), paths.end(), [&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
  }
};

TEST_F(TDeletedFolderRun, FreeFolderClustersAfterTheFirstAreReadUpToTheEndMarker) {
  PutFiles(11, 'B', 16);
  PutFiles(12, 'C', 2);  // then the end marker
  PutFiles(13, 'D', 3);  // a folder cluster of its own, past the end
  Scan();
  // Clusters 10, 11 and 12 are read, 3 × 512 = 1536 bytes: 11 is full and 12 has an end marker
  // after two entries. So 13 is not read, and its files become Lost folder 13.
  EXPECT_TRUE(Run.HasLine("FAT32 DBG walk dir read ok: path=\"/_ONE\" cluster=10 bytes=1536 deleted=True"));
  EXPECT_EQ(CountUnder("/_ONE/"), 14u + 16 + 2);
  EXPECT_EQ(Run.Result.Found.back().FullPath, "/Lost folder 13/_02.TXT");
}

TEST_F(TDeletedFolderRun, TheRunStopsAtAClusterInUse) {
  PutFiles(11, 'B', 16);
  PutFiles(12, 'C', 2);
  // Cluster 11 in use stops the read after cluster 10, so the B files are not listed.
  Image.SetFat(11, 0x0FFFFFFF);
  Scan();
  EXPECT_TRUE(Run.HasLine("FAT32 DBG walk dir read ok: path=\"/_ONE\" cluster=10 bytes=512 deleted=True"));
  // Found again by the search after the walk, as the rest of the one deleted folder that ended full.
  EXPECT_EQ(CountUnder("/_ONE/"), 16u);
  EXPECT_EQ(CountUnder("/Lost folder"), 0u);
}

TEST_F(TDeletedFolderRun, TheRunStopsAtAClusterThatIsNoFolder) {
  // Cluster 11 filled with 0x41 bytes is no folder data, so the read stops there; the search later
  // joins cluster 12 to /_ONE.
  Image.FillCluster(11, 0x41);
  PutFiles(12, 'C', 2);
  Scan();
  EXPECT_TRUE(Run.HasLine("FAT32 DBG walk dir read ok: path=\"/_ONE\" cluster=10 bytes=512 deleted=True"));
  EXPECT_TRUE(Run.HasLine("FAT32 DBG lost folder continues: cluster=12 clusters=1 path=\"/_ONE\""));
  EXPECT_EQ(CountUnder("/_ONE/"), 16u);
}

// A folder cluster found on its own, far from the folder's first: a long name begun at the end of
// /GONE's full first cluster ends in it.
TEST_F(TDeletedFolderRun, ALostClusterContinuesTheOneDeletedFolderThatEndsFull) {
  std::vector<uint8_t> shortEntry = ShortEntry("LONGNA~1JPG", 0x20, 150, 10);
  // The long-name part replaces A13 in the last slot of cluster 10, and its short entry opens
  // cluster 20, so the name spans two clusters.
  Image.PutEntry(10, 15, Deleted(LfnEntries(u"long name.jpg", test::Checksum11(shortEntry))).front());
  Image.PutEntry(20, 0, Deleted(shortEntry));
  Image.PutEntry(20, 1, Deleted(ShortEntry("C00     TXT", 0x20, 120, 10)));
  Scan();
  EXPECT_TRUE(Run.HasLine("FAT32 DBG lost folder continues: cluster=20 clusters=1 path=\"/_ONE\""));
  // 13 remaining A files, plus long name.jpg and C00 from cluster 20.
  EXPECT_EQ(CountUnder("/_ONE/"), 13u + 2);
  EXPECT_EQ(CountUnder("/Lost folder"), 0u);
  const auto paths = Run.Paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/_ONE/long name.jpg"), paths.end());
  // 16 found: the root file and the 15 under /_ONE; cluster 20 is not counted as a lost folder.
  EXPECT_EQ(Run.Lines.back(), "Fast FAT32 scan complete: found=16 lost_folders=0 skipped_deleted_dirs=0");
}

TEST_F(TDeletedFolderRun, ALostClusterTwoFullFoldersCouldContinueStaysALostFolder) {
  std::vector<std::vector<uint8_t>> second = test::DotEntries(30, 0);
  for (int i = 0; i < 14; ++i) second.push_back(Deleted(ShortEntry(fmt::format("E{:02}     TXT", i), 0x20, 60 + i, 10)));
  // A second deleted folder at cluster 30 also ends full, so cluster 20 could follow either and is
  // listed on its own.
  Image.PutEntries(30, 0, second);
  Image.PutEntry(2, 3, Deleted(ShortEntry("GONE2      ", 0x10, 30, 0)));
  PutFiles(20, 'C', 2);
  Scan();
  EXPECT_EQ(CountUnder("/_ONE/"), 14u);
  EXPECT_EQ(CountUnder("/_ONE2/"), 14u);
  EXPECT_EQ(CountUnder("/Lost folder 20/"), 2u);
}

// Directory-like bytes in the clusters a deleted file claims: the file's data when its entry was
// written after every entry they hold (a copy of a folder, say), a folder written over the file's
// old place otherwise.
TEST_F(TCraftedVolume, FolderBytesInADeletedFilesClustersGoByWhichWasWrittenLast) {
  struct TCase {
    uint16_t FileDate;
    size_t Listed;
  };
  // Year fields 44 and 46 give January 1 of 2024 and of 2026.
  const uint16_t kYear2024 = (44 << 9) | (1 << 5) | 1;
  const uint16_t kYear2026 = (46 << 9) | (1 << 5) | 1;
  // The 1024-byte file at cluster 60 also claims cluster 61, where the eight entries lie.
  for (const TCase& c : {TCase{kYear2026, 2}, TCase{kYear2024, 2 + 8}}) {
    SCOPED_TRACE(c.FileDate);
    // Each case edits its own copy of the volume and saves it under its own file name.
    TFatImageBuilder image = Image;
    image.PutEntry(2, 2, Deleted(ShortEntry("BACKUP  BIN", 0x20, 60, 1024, c.FileDate)));
    for (int i = 0; i < 8; ++i)  // written in 2025
      image.PutEntry(61, i, Deleted(ShortEntry(fmt::format("OLD{:02}   TXT", i), 0x20, 100 + i, 10)));
    TScanRun run;
    run.Run(image.Save(Dir, fmt::format("vol{}.img", c.FileDate)));
    EXPECT_EQ(run.Result.Found.size(), c.Listed);
    // The folder cluster is skipped, with this reason, only when the file's date is later than
    // that of its entries.
    EXPECT_EQ(run.HasLine("FAT32 DBG lost folder skipped: cluster=61 reason=data-of-newer-file first_cluster=60"),
              c.Listed == 2);
  }
}

TEST_F(TCraftedVolume, ADeletedFolderWhoseClusterHeldFileDataSinceIsSkipped) {
  // The cluster went to a file, which was deleted in turn: bytes that once decoded as entries with absurd sizes.
  for (size_t i = 0; i < 512; ++i) Image.Bytes[Image.ClusterOffset(30) + i] = uint8_t(i * 37 + 11);
  Image.PutEntry(2, 2, Deleted(ShortEntry("OLDDIR     ", 0x10, 30, 0)));
  // The folder is skipped and counted in skipped_deleted_dirs, and none of the pattern bytes are
  // listed.
  Scan();
  EXPECT_EQ(Run.Paths(), std::vector<std::string>{"/_OOTFILE.TXT"});
  EXPECT_TRUE(Run.HasLine("FAT32 DBG skip deleted dir: path=\"/_LDDIR\" cluster=30 reason=no-dot-entries"));
  EXPECT_EQ(Run.Lines.back(), "Fast FAT32 scan complete: found=1 lost_folders=0 skipped_deleted_dirs=1");
}

TEST_F(TCraftedVolume, AStopSkipsTheLostFolderSearch) {
  Image.PutEntries(40, 0, test::DotEntries(40, 0));
  Image.PutEntry(40, 2, Deleted(ShortEntry("LOST    TXT", 0x20, 41, 10)));
  std::stop_source stop;
  TFat32ScanContext context;
  std::vector<std::string> lines;
  context.Logger = [&](const std::string& line) { lines.push_back(line); };
  context.Stop = stop.get_token();
  context.OpenFat32Source(Image.Save(Dir));
  context.ReadFat32Geometry();
  // The FAT must load before the walk and search run.
  ASSERT_TRUE(LoadFatAllocation(context));
  WalkFatDirectory(context, "", 2, false, 0, 0);
  stop.request_stop();
  FindLostFolders(context);
  EXPECT_EQ(lines.back(), "Lost folder search skipped: the scan was stopped.");
  EXPECT_EQ(context.Found.size(), 1u);
  // A default stop token can never be stopped, so the second search runs and lists cluster 40.
  context.Stop = {};
  FindLostFolders(context);
  EXPECT_EQ(context.Found.back().FullPath, "/Lost folder 40/_OST.TXT");
  // LostFolders counts the folders the search listed.
  EXPECT_EQ(context.LostFolders, 1);
}

TEST(Fat32Scan, FourKiBSectors) {
  test::TTempDir dir;
  // 4096-byte sectors, one per cluster, 40 clusters.
  TFatImageBuilder image(4096, 1, 40);
  std::vector<uint8_t> file = ShortEntry("HOLIDA~1JPG", 0x20, 30, 5000);
  auto entries = Deleted(LfnEntries(u"holiday photo.jpg", test::Checksum11(file)));
  entries.push_back(Deleted(file));
  // PutEntries returns the next free slot: 3, after two long-name parts and the short entry.
  size_t next = image.PutEntries(2, 0, entries);
  image.PutEntry(2, next, Deleted(ShortEntry("OLDDIR     ", 0x10, 9, 0)));
  image.PutEntries(9, 0, test::DotEntries(9, 0));
  image.PutEntry(9, 2, Deleted(ShortEntry("INNER   DOC", 0x20, 31, 10)));
  TScanRun run;
  run.Run(image.Save(dir));
  EXPECT_TRUE(run.HasLine("Fast FAT32 geometry: bps=4096 cluster=4096 root_cluster=2 fat_sectors=1"));
  ASSERT_EQ(run.Paths(), (std::vector<std::string>{"/holiday photo.jpg", "/_LDDIR/_NNER.DOC"}));
  // The short entry is entry 2: 2 + 3 = 5.
  EXPECT_EQ(run.Result.Found[0].Inode, "5");
  // INNER is entry 2 of cluster 9: (9 − 2) × 4096 / 32 = 896 entries before it, plus 2 + 3, gives
  // 901.
  EXPECT_EQ(run.Result.Found[1].Inode, std::to_string((9 - 2) * 4096 / 32 + 2 + 3));
}

// Names as mtools wrote them: lower-case flags, names without a dot, long names across clusters.
TEST(Fat32Fixture, NamesAsWrittenAndLongNamesAcrossClusters) {
  const std::string image = test::FixturePath("fat32_names.img");
  TScanRun run;
  // The first default mask list is parsed and used; the manifest lists exactly the files it should
  // report, with their sizes.
  run.Run(image, ParseMaskList(kDefaultMaskTexts[0]));
  std::map<std::string, int64_t> expected;
  const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath("fat32/names_manifest.json"));
  for (const auto& f : manifest["reported"])
    expected[f["path"].get<std::string>()] = f["size"].get<int64_t>();
  std::map<std::string, int64_t> found;
  for (const TFoundFile& f : run.Result.Found) found[f.FullPath] = f.SizeBytes;
  EXPECT_EQ(found, expected);

  // Masks stay blind to case: "*.JPG" finds the name written in lower case, "*.txt" one written in upper.
  TScanRun jpg;
  jpg.Run(image, {"*.JPG"});
  EXPECT_EQ(jpg.Paths(), std::vector<std::string>{"/_MG_1006.jpg"});
  TScanRun txt;
  // A mask without wildcards matches its one name, ignoring case.
  txt.Run(image, {"_otes.txt"});
  EXPECT_EQ(txt.Paths(), std::vector<std::string>{"/_otes.TXT"});
}

// Free folder clusters whose ".." entries and deleted subfolder entries lead round in rings: the
// search lists every folder cluster once, whatever path leads to it.
TEST_F(TCraftedVolume, RingsOfLostFoldersListEachEntryOnce) {
  const auto ring = [&](uint32_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t cluster = first + k;
      // The next cluster in the ring wraps to first, so in ring(130, 1) every entry points back at
      // 130 itself.
      const uint32_t next = first + (k + 1) % count;
      auto entries = test::DotEntries(cluster, next);
      entries.push_back(Deleted(ShortEntry("SUB        ", 0x10, next, 0)));
      entries.push_back(Deleted(ShortEntry("SELF       ", 0x10, cluster, 0)));
      // One file per cluster, named after the cluster so each name is distinct.
      entries.push_back(Deleted(ShortEntry(fmt::format("F{:04}   TXT", cluster), 0x20, 150, 10)));
      Image.PutEntries(cluster, 0, entries);
    }
  };
  ring(100, 10);
  ring(120, 2);
  ring(130, 1);
  // A deleted folder of the root whose own subfolder entry names it again.
  Image.PutEntries(140, 0, test::DotEntries(140, 0));
  Image.PutEntries(140, 2, {Deleted(ShortEntry("AGAIN      ", 0x10, 140, 0)), Deleted(ShortEntry("INLOOP  TXT", 0x20, 151, 9))});
  Image.PutEntry(2, 2, Deleted(ShortEntry("LOOPDIR    ", 0x10, 140, 0)));
  Scan();
  std::map<std::string, int> perFile;
  for (const TFoundFile& f : Run.Result.Found) ++perFile[f.FullPath.substr(f.FullPath.rfind('/') + 1)];
  // One file per ring cluster (10 + 2 + 1), plus the root file and INLOOP.TXT.
  EXPECT_EQ(perFile.size(), 1u + 10 + 2 + 1 + 1);
  for (const auto& [name, count] : perFile) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(Run.Result.Found.size(), perFile.size());
  // LOOPDIR's cluster is read once.
  EXPECT_EQ(Run.CountStarting("FAT32 DBG walk dir read ok: path=\"/_OOPDIR"), 1u);
  // Reaching cluster 140 again through AGAIN is refused as walked before.
  EXPECT_TRUE(Run.HasLine("FAT32 DBG skip deleted dir: path=\"/_OOPDIR/_GAIN\" cluster=140 reason=walked-before"));
}

// Boot sectors whose geometry cannot be that of the source: the scan fails and names the field.
TEST(Fat32Scan, GeometryThatDoesNotFitTheSourceIsAnError) {
  // Each change edits one boot-sector field of a 4000-cluster volume with 512-byte sectors. The
  // fields are at offset 11 (bytes per sector), 13 (sectors per cluster), 36 (the 32-bit FAT size)
  // and 44 (the root cluster). The image is 2097152 bytes, 4096 sectors of 512.
  struct TCase {
    const char* Name;
    std::function<void(TFatImageBuilder&)> Change;
    std::string Message;
  } cases[] = {
      {"one-byte sectors", [](TFatImageBuilder& b) { b.Put16(11, 1); },
       "bytes per sector 1 is not a sector size (512, 1024, 2048 or 4096)."},
      {"three-byte sectors", [](TFatImageBuilder& b) { b.Put16(11, 3); },
       "bytes per sector 3 is not a sector size (512, 1024, 2048 or 4096)."},
      {"4096-byte sectors on a 512-byte volume", [](TFatImageBuilder& b) { b.Put16(11, 4096); },
       "bytes per sector 4096 does not match the image's size (2097152 bytes: the volume's 4096 sectors fit it only "
       "as 512-byte sectors)."},
      {"sectors per cluster 200", [](TFatImageBuilder& b) { b.Bytes[13] = 200; },
       "sectors per cluster 200 is not a power of two."},
      {"sectors per cluster 255", [](TFatImageBuilder& b) { b.Bytes[13] = 255; },
       "sectors per cluster 255 is not a power of two."},
      {"sectors per cluster 128", [](TFatImageBuilder& b) { b.Bytes[13] = 128; },
       "sectors per cluster 128 and bytes per sector 512 do not fit the volume: its 31 clusters need a FAT of 1 "
       "sectors, not 32."},
      {"2048-byte sectors on a 512-byte volume cut short", [](TFatImageBuilder& b) {
         b.Put16(11, 2048);
         // A quarter of the image is 524288 bytes, 256 sectors of 2048, so the sector size is not
         // what fails; the FAT size check is.
         b.Bytes.resize(b.Bytes.size() / 4);
       },
       "sectors per cluster 1 and bytes per sector 2048 do not fit the volume: its 4000 clusters need a FAT of 8 "
       "sectors, not 32."},
      {"FATs past the end", [](TFatImageBuilder& b) { b.Put32(36, 0x100000); },
       "the reserved sectors (32) and FATs (2 of 1048576 sectors) end at byte 1073758208, beyond the end of the "
       "source (2097152 bytes)."},
      {"root folder past the end", [](TFatImageBuilder& b) { b.Put32(44, 5000); },
       "the root folder's cluster 5000 lies beyond the end of the source (2097152 bytes)."},
  };
  test::TTempDir dir;
  for (const TCase& c : cases) {
    // A fresh image per case, so no change carries into the next.
    TFatImageBuilder image(512, 1, 4000);
    c.Change(image);
    TScanRun run;
    try {
      run.Run(image.Save(dir));
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const TVantrelError& e) {
      EXPECT_EQ(std::string(e.what()), "Fast FAT32 scan failed: " + c.Message) << c.Name;
    }
    // No file is listed when the geometry is rejected.
    EXPECT_TRUE(run.Result.Found.empty()) << c.Name;
  }
  // The same volume as it was made, and one with 4096-byte sectors, are read.
  TScanRun plain;
  // Unchanged, both the 512-byte and the 4096-byte volume scan without error.
  EXPECT_NO_THROW(plain.Run(TFatImageBuilder(512, 1, 4000).Save(dir)));
  TScanRun fourK;
  EXPECT_NO_THROW(fourK.Run(TFatImageBuilder(4096, 1, 400).Save(dir)));
}

}  // namespace
}  // namespace vantrel
