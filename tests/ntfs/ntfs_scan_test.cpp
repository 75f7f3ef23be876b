/*
 * Exercises the direct NTFS scanner against a small fixture image and against damaged copies of
 * it. Helpers run FastScanNtfsDirect with a reporter that records every log line and progress
 * update. They index results by path and derive the expected deleted paths from the fixture's
 * manifest. TDamagedImage keeps a copy of the fixture in a temporary directory and locates MFT
 * records and attributes through the volume's run list, so a test can patch bytes and save the
 * copy for a fresh scan. The tests cover volume geometry and record reads, path rebuilding through
 * deleted folders, masks and the cleanup filter, and stops at different stages. They also check
 * how each kind of corrupt boot sector, run list or record shows up as an error, a count or a log
 * line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "common/test_support.h"
#include "ntfs/byte_reader.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"
#include "chain_volume.h"
#include "record_builder.h"
#include "scan/scan_source.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::TTempDir;
using test::WriteFileBytes;

// The whole file in one read (the images here are megabytes).
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The buffer is sized from the file's length on disk, so one read fills it. A short read leaves
  // in.good() false, and the EXPECT names the path while the partly filled bytes are still
  // returned.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::filesystem::file_size(path)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(in.good()) << path;
  return bytes;
}

// Fixture image that every scan and damage test in this file starts from; its geometry and counts
// are pinned in GeometryAndRecordsOfTheFixture.
const char* const kImage = "ntfs_main.img";

// Manifest of the files placed in the fixture, each with path, state, size, mtime and notes such
// as noise or reused; tests compare scan results to it.
nlohmann::json Manifest() { return test::ReadJsonFile(test::FixtureSourcePath("ntfs/manifest.json")); }

// Everything a scan sent to the run log and the progress bar.
struct TRecordedScan {
  std::vector<std::string> Lines;
  std::vector<std::string> Progress;
  // The callbacks capture this object by pointer, so the TRecordedScan must outlive any scan using
  // the reporter. Progress entries are stored as "pos/max text", e.g. "0/106 Scanning MFT: 0 / 106
  // records...".
  TScanReporter Reporter() {
    TScanReporter r;
    r.SafeLog = [this](const std::string& m) { Lines.push_back(m); };
    r.SafeProgress = [this](uint64_t p, uint64_t m, const std::string& t) {
      Progress.push_back(std::to_string(p) + "/" + std::to_string(m) + " " + t);
    };
    return r;
  }
  // The scan writes its summary as the last log line; an empty log yields an empty string rather
  // than failing.
  std::string Summary() const { return Lines.empty() ? "" : Lines.back(); }
};

struct TScanOutcome {
  TRecordedScan Log;
  std::vector<TFoundFile> Found;
  TNtfsScanStatistics Stats;
};

// Each call uses a fresh stop source; stopFirst requests the stop before the scan starts, so the
// engine sees it at its first check. Errors thrown by FastScanNtfsDirect propagate to the caller.
TScanOutcome Scan(const std::string& image, const std::vector<std::string>& masks, TScanWhere where = swDiskImage,
                  bool stopFirst = false) {
  TScanOutcome out;
  std::stop_source stop;
  if (stopFirst) stop.request_stop();
  TScanContext context;
  context.Stop = stop.get_token();
  context.Reporter = out.Log.Reporter();
  TNtfsScanResult result = FastScanNtfsDirect({.SourcePath = image, .Where = where, .Masks = masks}, context);
  out.Found = std::move(result.Found);
  out.Stats = result.Statistics;
  return out;
}

// If two results share a path, the later one replaces the earlier in the map.
std::map<std::string, TFoundFile> ByPath(const std::vector<TFoundFile>& found) {
  std::map<std::string, TFoundFile> map;
  for (const TFoundFile& f : found) map[f.FullPath] = f;
  return map;
}

// Returns the message of the TVantrelError the scan throws, or an empty string when the scan
// completes; other exception types escape to the test.
std::string ScanError(const std::string& image, const std::vector<std::string>& masks = {"*.*"}) {
  try {
    Scan(image, masks);
  } catch (const TVantrelError& error) {
    return error.what();
  }
  return "";
}

// A copy of the fixture that a test may damage.
class TDamagedImage {
 public:
  // The fixture is read once at construction; all edits stay in memory until Save writes them to
  // damaged.img in the temporary directory.
  TDamagedImage() : FPath(FDir.File("damaged.img")), FBytes(ReadFileBytes(FixturePath(kImage))) {}
  std::vector<uint8_t>& Bytes() { return FBytes; }
  const std::string& Save() {
    WriteFileBytes(FPath, FBytes);
    return FPath;
  }
  // Byte offset of MFT record n in the image, through the MFT's run list.
  uint64_t RecordOffset(uint64_t n) {
    // Offsets come from the pristine fixture, not the edited bytes, so they stay valid after a
    // test has overwritten parts of the MFT.
    TNtfsOpenResult opened = OpenNtfsVolume(FixturePath(kImage));
    const TNtfsVolume& v = *opened.Volume;
    // Example: record 5 with 1024-byte records and 4096-byte clusters lies at byte 5120, which is
    // VCN 1, 1024 bytes into that cluster. A run with Vcn 0 and Lcn 4 maps it to (4 + 1) * 4096 +
    // 1024 = 21504.
    const uint64_t at = n * static_cast<uint64_t>(v.RecordSize);
    const int64_t vcn = static_cast<int64_t>(at / static_cast<uint64_t>(v.ClusterSize));
    for (const TNtfsMftRun& run : v.MftRuns)
      if (run.Vcn <= vcn && vcn < run.Vcn + run.Clusters)
        return static_cast<uint64_t>(run.Lcn + vcn - run.Vcn) * static_cast<uint64_t>(v.ClusterSize) +
               at % static_cast<uint64_t>(v.ClusterSize);
    // A record outside every run fails the test; 0 is returned only so the call still yields a
    // value.
    ADD_FAILURE() << "record " << n << " not mapped";
    return 0;
  }
  // Offset within a record of its first attribute of `type`.
  int64_t AttributeOffset(uint64_t record, uint32_t type) {
    const uint64_t base = RecordOffset(record);
    // Views a fixed 1024 bytes, the fixture's record size, and the walk below is bounded by the
    // same figure.
    std::span<const uint8_t> r(FBytes.data() + base, 1024);
    // Bytes 20-21 of an NTFS record header hold the offset of its first attribute.
    int64_t pos = ReadLE16(r, 20);
    // Each attribute starts with a 4-byte type and a 4-byte length, and the walk steps from one
    // attribute to the next by that length.
    while (pos + 24 < 1024) {
      if (ReadLE32(r, pos) == type) return pos;
      const uint32_t length = ReadLE32(r, pos + 4);
      // A length below 24 cannot belong to a real attribute and could keep pos from advancing, so
      // the search stops there.
      if (length < 24) break;
      pos += length;
    }
    ADD_FAILURE() << "no attribute " << type << " in record " << record;
    return 0;
  }
  // Writes value little-endian in width bytes at an absolute image offset, e.g.
  // Put(RecordOffset(n) + 6, 0, 2) clears record n's update sequence count.
  void Put(uint64_t offset, uint64_t value, int width) { test::PutLE(FBytes, offset, value, width); }

 private:
  TTempDir FDir;
  std::string FPath;
  std::vector<uint8_t> FBytes;
};

// Keeps only deleted files. With cleanup it also drops those marked as noise and those of size 0,
// matching what the default mask's cleanup filter hides.
std::set<std::string> ExpectedPaths(const nlohmann::json& manifest, bool cleanup) {
  std::set<std::string> paths;
  for (const auto& f : manifest["files"]) {
    if (f["state"] != "deleted") continue;
    if (cleanup && (f["notes"].value("noise", false) || f["size"].get<int64_t>() == 0)) continue;
    paths.insert(f["path"].get<std::string>());
  }
  return paths;
}

// Fixed facts of the fixture: 108544 bytes of $MFT data at 1024 bytes per record gives 106
// records.
TEST(NtfsVolume, GeometryAndRecordsOfTheFixture) {
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath(kImage));
  ASSERT_EQ(opened.Failure, TNtfsOpenFailure::None);
  TNtfsVolume& v = *opened.Volume;
  EXPECT_EQ(v.BytesPerSector, 512);
  EXPECT_EQ(v.ClusterSize, 4096);
  EXPECT_EQ(v.RecordSize, 1024);
  EXPECT_EQ(v.MftLcn, 4);
  EXPECT_EQ(v.MftDataSize, 108544u);
  EXPECT_EQ(v.MftRecordCount, 106u);
  ASSERT_FALSE(v.MftRuns.empty());

  std::vector<uint8_t> record;
  uint64_t parent = 0;
  std::string name;
  bool isDir = false;
  // Record 5 is the root directory, whose $FILE_NAME names itself as its parent; record 6 is
  // $Bitmap.
  ASSERT_TRUE(ReadMftRecord(v, 5, record));
  ASSERT_TRUE(ParseFileNameAttr(record, parent, name, isDir));
  EXPECT_EQ(name, ".");
  EXPECT_EQ(parent, 5u);
  EXPECT_TRUE(isDir);
  ASSERT_TRUE(ReadMftRecord(v, 6, record));
  ASSERT_TRUE(ParseFileNameAttr(record, parent, name, isDir));
  EXPECT_EQ(name, "$Bitmap");
  EXPECT_FALSE(ReadMftRecord(v, 1000000, record));  // beyond the run list

  std::vector<uint8_t> bytes;
  // Reads by byte offset within the $MFT stream rather than by record; the second read spans two
  // clusters, 10 bytes in each.
  ASSERT_TRUE(ReadMftBytes(v, 5 * 1024 + 100, 100, bytes));
  EXPECT_EQ(bytes.size(), 100u);
  ASSERT_TRUE(ReadMftBytes(v, 4096 - 10, 20, bytes));  // crosses into the next cluster
  // TryReadAt reads the raw source: a zero-length read at 0 succeeds, while a read running 10
  // bytes past the end fails.
  EXPECT_TRUE(TryReadAt(v, 0, 0, bytes));
  EXPECT_FALSE(TryReadAt(v, v.Stream->Size() - 10, 20, bytes));
}

TEST(NtfsVolume, RebuildsPathsOfDeletedFilesThroughDeletedFolders) {
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath(kImage));
  ASSERT_EQ(opened.Failure, TNtfsOpenFailure::None);
  TNtfsVolume& v = *opened.Volume;
  TNtfsNodeMap map;
  std::map<std::string, uint64_t> recordOf;
  std::vector<uint8_t> record;
  // Builds a node map from every record that has a $FILE_NAME, so BuildMftPath can walk parents
  // even through deleted folders.
  for (uint64_t n = 0; n < v.MftRecordCount; ++n) {
    uint64_t parent = 0;
    std::string name;
    bool isDir = false;
    if (!ReadMftRecord(v, n, record) || !ParseFileNameAttr(record, parent, name, isDir)) continue;
    map.Put(n, parent, name, isDir);
    // recordOf keeps the last record seen for each name, so the names looked up below must be
    // unique in the fixture.
    recordOf[name] = n;
  }
  // The path is the parent's rebuilt path plus the node's own name; an empty parent path means the
  // file sits in the root.
  const auto path = [&](const std::string& name) {
    TNtfsNodeView node;
    EXPECT_TRUE(map.Find(recordOf.at(name), node));
    const std::string dir = BuildMftPath(node.Parent, map);
    return dir.empty() ? std::string(node.Name) : dir + "/" + std::string(node.Name);
  };
  EXPECT_EQ(path("design.pdf"), "Projects/Old/design.pdf");
  EXPECT_EQ(path("notes.txt"), "Projects/Old/spec/notes.txt");
  EXPECT_EQ(path("отчёт.txt"), "Документы/отчёт.txt");
  EXPECT_EQ(path("report_2023.docx"), "report_2023.docx");
}

TEST(NtfsScan, DefaultMaskFindsTheDeletedFilesOfTheManifest) {
  const nlohmann::json manifest = Manifest();
  const TScanOutcome scan = Scan(FixturePath(kImage), {"*.*"});
  const auto found = ByPath(scan.Found);
  std::set<std::string> paths;
  for (const auto& [p, f] : found) paths.insert(p);
  EXPECT_EQ(paths, ExpectedPaths(manifest, true));

  // Checks each manifest file the scan listed; files hidden by the cleanup filter are skipped here
  // because the path-set comparison above already covers them.
  for (const auto& m : manifest["files"]) {
    const std::string p = m["path"];
    if (!found.count(p)) continue;
    const TFoundFile& f = found.at(p);
    EXPECT_EQ(f.SizeBytes, m["size"].get<int64_t>()) << p;
    EXPECT_TRUE(f.IsDeleted);
    EXPECT_FALSE(f.IsDir);
    EXPECT_EQ(f.FileType, "-/rrwxrwxrwx");
    if (!m["mtime"].is_null()) {
      ASSERT_TRUE(f.HasModDate) << p;
      EXPECT_EQ(f.ModDateUtc, UnixToDateTime(m["mtime"].get<int64_t>())) << p;
    }
    if (m["notes"].value("reused", false)) {
      // Files whose clusters were reused must report a grade with a reuse percentage, or
      // Overwritten, and must score below 100.
      EXPECT_TRUE(std::regex_match(f.DamageText.str(), std::regex("(Good|Damaged|Poor), [0-9]+% reused|Overwritten")))
          << p << ": " << f.DamageText;
      EXPECT_LT(f.DamageScore, 100);
    } else if (m["size"].get<int64_t>() < 600) {
      EXPECT_EQ(f.DamageText, "Excellent (resident)") << p;
      EXPECT_EQ(f.DamageScore, 100);
    } else {
      EXPECT_EQ(f.DamageText, "Excellent") << p;
      EXPECT_EQ(f.DamageScore, 100);
    }
  }
  // 8 of 12 clusters reused is 66.7%, reported rounded as 67% and graded Poor.
  EXPECT_EQ(found.at("Archive/old_budget.xlsx").DamageText, "Poor, 67% reused");  // 8 of its 12 clusters
  EXPECT_EQ(found.at("notes/todo.txt").DamageText, "Excellent (resident)");

  // Results come in record order, and each inode is its record number.
  for (size_t i = 1; i < scan.Found.size(); ++i)
    EXPECT_LT(std::stoull(scan.Found[i - 1].Inode), std::stoull(scan.Found[i].Inode));

  // The log holds exactly five lines. They are the cleanup notice, the scan mode, the geometry,
  // the $Bitmap load and the summary; the cleanup notice appears only with the default mask.
  const auto& lines = scan.Log.Lines;
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "Default cleanup filter enabled: hiding zero-byte, system, temp, cache, build/package artifacts. Use a "
            "custom mask to see those files.");
  EXPECT_EQ(lines[1], "Fast Direct NTFS scan: reading $MFT directly; no ils pass.");
  EXPECT_EQ(lines[2], "Fast Direct NTFS geometry: bps=512 cluster=4096 record=1024 mft_records=106 runs=1");
  EXPECT_EQ(lines[3], "NTFS damage analysis enabled: loaded $Bitmap (384 bytes).");
  const std::string& summary = scan.Log.Summary();
  // Only counts the test does not pin down are taken from the statistics; records, mask, noise and
  // bad counts are fixed in the string.
  EXPECT_EQ(summary, fmt::format("Fast Direct NTFS scan complete: records=106 valid={} deleted_files={} dirs={} "
                                  "mask_rejected=0 noise_rejected=5 bad=0",
                                  scan.Stats.Valid, scan.Stats.DeletedFiles, scan.Stats.Dirs));
  EXPECT_EQ(scan.Stats.Records, 106);
  EXPECT_EQ(scan.Stats.DeletedFiles, static_cast<int64_t>(scan.Found.size()) + 2);  // 2 by path
  EXPECT_EQ(scan.Stats.NoiseRejected, 5);  // 3 by name, 2 by path
  EXPECT_EQ(scan.Stats.MaskRejected, 0);
  EXPECT_EQ(scan.Stats.Bad, 0);
  EXPECT_GE(scan.Stats.Dirs, 12);
  EXPECT_FALSE(scan.Stats.Stopped);
  EXPECT_EQ(lines.size(), 5u);

  // Progress starts at record 0 of 106, passes through the path-building step and ends with the
  // finishing message; the number of updates in between is not checked.
  ASSERT_GE(scan.Log.Progress.size(), 3u);
  EXPECT_EQ(scan.Log.Progress.front(), "0/106 Scanning MFT: 0 / 106 records...");
  EXPECT_NE(std::find(scan.Log.Progress.begin(), scan.Log.Progress.end(),
                      "106/106 Building paths and applying cleanup filters..."),
            scan.Log.Progress.end());
  EXPECT_EQ(scan.Log.Progress.back(), "106/106 Fast NTFS scan finished. Preparing results...");
}

TEST(NtfsScan, CustomMaskShowsNoiseAndEmptyFiles) {
  const TScanOutcome scan = Scan(FixturePath(kImage), {"*.txt", "*.tmp", "*.dll", "*.log", "*.js"});
  const auto found = ByPath(scan.Found);
  EXPECT_EQ(found.size(), 8u);
  ASSERT_TRUE(found.count("empty.txt"));
  // A zero-byte file is graded Empty with score 0 instead of Excellent.
  EXPECT_EQ(found.at("empty.txt").DamageText, "Empty");
  EXPECT_EQ(found.at("empty.txt").DamageScore, 0);
  EXPECT_TRUE(found.count("build.tmp"));
  EXPECT_TRUE(found.count("lib/helper.dll"));
  EXPECT_TRUE(found.count("Windows/Temp/setup.log"));
  EXPECT_TRUE(found.count("web/node_modules/pkg/index.js"));
  EXPECT_TRUE(found.count("Projects/Old/spec/notes.txt"));
  EXPECT_TRUE(found.count("notes/todo.txt"));
  EXPECT_TRUE(found.count("Документы/отчёт.txt"));
  // With a custom mask the cleanup notice is not logged, so the scan-mode line comes first.
  EXPECT_EQ(scan.Log.Lines[0], "Fast Direct NTFS scan: reading $MFT directly; no ils pass.");
  EXPECT_EQ(scan.Stats.NoiseRejected, 0);
  // With a custom mask no file counts as noise; of the 17 files considered, the 9 matching none of
  // the masks count as mask rejections.
  EXPECT_EQ(scan.Stats.MaskRejected, 17 - 8);
}

// Recycle-bin scans keep noise and empty files even with the catch-all mask, so every deleted file
// of the manifest is listed.
TEST(NtfsScan, RecycleBinScanKeepsNoise) {
  const nlohmann::json manifest = Manifest();
  const TScanOutcome scan = Scan(FixturePath(kImage), {"*"}, swRecycleBin);
  std::set<std::string> paths;
  for (const TFoundFile& f : scan.Found) paths.insert(f.FullPath);
  EXPECT_EQ(paths, ExpectedPaths(manifest, false));
  EXPECT_EQ(scan.Stats.NoiseRejected, 0);
}

// A stop requested before the walk returns an empty result marked Stopped, with a summary that
// counts nothing, rather than throwing.
TEST(NtfsScan, StopBeforeTheWalk) {
  const TScanOutcome scan = Scan(FixturePath(kImage), {"*.*"}, swDiskImage, true);
  EXPECT_TRUE(scan.Found.empty());
  EXPECT_TRUE(scan.Stats.Stopped);
  EXPECT_EQ(scan.Log.Summary(),
            "Fast Direct NTFS scan stopped by user: records=0 valid=0 deleted_files=0 dirs=0 mask_rejected=0 "
            "noise_rejected=0 bad=0");
}

// A stop flag that turns true once the engine has checked it `Limit` times; the MFT walk checks it
// before every record.
struct TStopAfterChecks : TScanContext {
  explicit TStopAfterChecks(int limit) : Limit(limit) {}
  // Every call counts, so with Limit 10 the first ten checks pass and the eleventh and later ones
  // report a stop.
  bool StopRequested() const override { return ++Checks > Limit; }
  int Limit;
  // mutable because StopRequested is const yet must count its calls.
  mutable int Checks = 0;
};

// Stop during the MFT read keeps what was read: the deleted files among the records read before,
// named as the full scan names them.
TEST(NtfsScan, StopDuringTheMftReadListsTheRecordsReadBefore) {
  // The full scan supplies the file name each record should get, so the partial results can be
  // checked against it.
  const TScanOutcome full = Scan(FixturePath(kImage), {"*.*"});
  std::map<uint64_t, std::string> nameByRecord;
  for (const TFoundFile& f : full.Found)
    nameByRecord[std::stoull(f.Inode)] = f.FullPath.substr(f.FullPath.rfind('/') + 1);
  size_t partial = 0;
  // Stops at several points of the 106-record walk; at least one stop should land between deleted
  // files, so that its list is a strict, non-empty subset.
  for (int limit : {10, 40, 70, 90, 100}) {
    TStopAfterChecks context(limit);
    const TNtfsScanResult result =
        FastScanNtfsDirect({.SourcePath = FixturePath(kImage), .Where = swDiskImage, .Masks = {"*.*"}}, context);
    ASSERT_TRUE(result.Statistics.Stopped);
    // Records counts the records read before the stop; exactly the deleted files with smaller
    // record numbers must be listed.
    const int64_t read = result.Statistics.Records;
    EXPECT_GT(read, 0) << limit;
    std::set<uint64_t> expected, listed;
    for (const auto& [record, name] : nameByRecord)
      if (record < static_cast<uint64_t>(read)) expected.insert(record);
    for (const TFoundFile& f : result.Found) {
      listed.insert(std::stoull(f.Inode));
      // Only the final path component is compared with the full scan's; the folders above it are
      // not checked here.
      EXPECT_EQ(f.FullPath.substr(f.FullPath.rfind('/') + 1), nameByRecord[std::stoull(f.Inode)]) << f.FullPath;
    }
    EXPECT_EQ(listed, expected) << "stopped after " << read << " records";
    if (!listed.empty() && listed.size() < full.Found.size()) ++partial;
  }
  EXPECT_GT(partial, 0u) << "no stop fell between the deleted files";
}

// Stop while the paths are built: they are built to the end, nothing read is dropped.
TEST(NtfsScan, StopDuringPathBuildingKeepsEverything) {
  std::stop_source stop;
  std::vector<std::string> lines;
  TScanContext context;
  context.Stop = stop.get_token();
  context.Reporter.SafeLog = [&](const std::string& m) { lines.push_back(m); };
  // The callback turns the stop on as soon as path building reports progress, after the whole MFT
  // has been read; rfind(prefix, 0) == 0 is a starts-with test.
  context.Reporter.SafeProgress = [&](uint64_t, uint64_t, const std::string& t) {
    if (t.rfind("Building result paths:", 0) == 0) stop.request_stop();
  };
  const TNtfsScanResult result =
      FastScanNtfsDirect({.SourcePath = FixturePath(kImage), .Where = swDiskImage, .Masks = {"*.*"}}, context);
  // Path building ignores the stop: the result has as many files as an unstopped scan, yet the
  // statistics and summary still say stopped, after all 106 records.
  EXPECT_EQ(result.Found.size(), Scan(FixturePath(kImage), {"*.*"}).Found.size());
  EXPECT_TRUE(result.Statistics.Stopped);
  EXPECT_EQ(result.Statistics.Records, 106);
  EXPECT_EQ(lines.back().rfind("Fast Direct NTFS scan stopped by user: records=106 ", 0), 0u) << lines.back();
}

TEST(NtfsScan, InvalidMaskEndsTheScan) {
  // A malformed mask ends the scan with an error whose message starts with the mask and the
  // position of its fault.
  EXPECT_EQ(ScanError(FixturePath(kImage), {"[a-"}).rfind("'[a-' is an invalid mask at (", 0), 0u);
}

TEST(NtfsScanBadInput, OpeningFailures) {
  TTempDir dir;
  const std::string missing = dir.File("missing.img");
  // A missing file throws TSourceOpenError, marked as not a device, whose message names the path.
  try {
    Scan(missing, {"*.*"});
    ADD_FAILURE() << "no error";
  } catch (const TSourceOpenError& error) {
    EXPECT_FALSE(error.IsDevice);
    EXPECT_NE(std::string(error.what()).find("missing.img"), std::string::npos);
  }

  const std::vector<uint8_t> fixture = ReadFileBytes(FixturePath(kImage));
  const auto write = [&](const std::string& name, std::vector<uint8_t> bytes) {
    WriteFileBytes(dir.File(name), bytes);
    return dir.File(name);
  };
  // 300 bytes cannot hold the 512-byte boot sector.
  EXPECT_EQ(ScanError(write("short.img", {fixture.begin(), fixture.begin() + 300})),
            "Fast Direct NTFS scan failed: cannot read NTFS boot sector.");
  // A megabyte of zeros can be read but lacks the NTFS signature.
  EXPECT_EQ(ScanError(write("zeros.img", std::vector<uint8_t>(1 << 20, 0))),
            "Fast Direct NTFS scan failed: selected source does not look like NTFS.");
  {
    auto b = fixture;
    // Bytes 3-6 of the boot sector hold the OEM ID; the lowercase form is rejected, so the
    // signature check is case-sensitive.
    std::memcpy(b.data() + 3, "ntfs", 4);
    EXPECT_EQ(ScanError(write("lower.img", b)), "Fast Direct NTFS scan failed: selected source does not look like NTFS.");
  }
  {
    auto b = fixture;
    // Byte 64 sets the MFT record size; 0 gives record=0, which the geometry check refuses.
    b[64] = 0;
    EXPECT_EQ(ScanError(write("record0.img", b)),
              "Fast Direct NTFS scan failed: invalid NTFS geometry bps=512 cluster=4096 record=0 mft_lcn=4");
  }
  {
    auto b = fixture;
    // Bytes 11-12 are bytes per sector; with them at 0, the cluster size derived from them is 0 as
    // well.
    b[11] = 0;
    b[12] = 0;
    EXPECT_EQ(ScanError(write("bps0.img", b)),
              "Fast Direct NTFS scan failed: invalid NTFS geometry bps=0 cluster=0 record=1024 mft_lcn=4");
  }
  {
    auto b = fixture;
    b[64] = static_cast<uint8_t>(-30);  // a record of 1 GiB: larger than the image
    EXPECT_EQ(ScanError(write("huge.img", b)), "Fast Direct NTFS scan failed: cannot read/repair $MFT record 0.");
  }
  {
    auto b = fixture;
    // Bytes 48-55 hold the MFT's starting cluster. The message prints that cluster number in
    // decimal, with the cluster size and the source's size.
    test::PutLE(b, 48, 0x7FFFFFFFFFFFull, 8);  // MFT beyond the end
    EXPECT_EQ(ScanError(write("lcn.img", b)),
              fmt::format("Fast Direct NTFS scan failed: the MFT lies beyond the end of the source (the boot sector "
                          "places it at cluster 140737488355327 of 4096 bytes; the source has {} bytes).",
                          fixture.size()));
  }
  // An image cut before its MFT.
  EXPECT_EQ(ScanError(write("cut.img", {fixture.begin(), fixture.begin() + 4 * 4096})),
            "Fast Direct NTFS scan failed: the MFT lies beyond the end of the source (the boot sector places it at "
            "cluster 4 of 4096 bytes; the source has 16384 bytes).");
  {
    auto b = fixture;
    test::PutLE(b, 11, 4096, 2);  // the volume was made with 512-byte sectors
    // With 4096-byte sectors the boot sector's sector count would describe a volume eight times
    // the image, which is reported as a mismatch instead of a read failure.
    EXPECT_EQ(ScanError(write("bps4096.img", b)),
              fmt::format("Fast Direct NTFS scan failed: bytes per sector 4096 does not match the image's size ({} "
                          "bytes: the volume's sector count fits it only with 512-byte sectors).",
                          fixture.size()));
  }
  {
    auto b = fixture;
    // Record 0 starts at 4 * 4096 = 16384. A 1024-byte record over 512-byte sectors needs an
    // update sequence count of 3, so a count of 1 makes its repair fail.
    test::PutLE(b, 4 * 4096 + 6, 1, 2);  // record 0's update sequence count
    EXPECT_EQ(ScanError(write("usa.img", b)), "Fast Direct NTFS scan failed: cannot read/repair $MFT record 0.");
  }
}

TEST(NtfsScanBadInput, UnusableMftRunList) {
  TDamagedImage image;
  // 0x80 is the $DATA attribute; bytes 32-33 of a non-resident attribute give the offset at which
  // its run list starts.
  const int64_t data = image.AttributeOffset(0, 0x80);
  const uint64_t base = image.RecordOffset(0);
  const uint16_t runOffset = ReadLE16(image.Bytes(), static_cast<int64_t>(base + data + 32));
  // A 0 header byte ends the run list at once, leaving $MFT with no runs.
  image.Bytes()[base + data + runOffset] = 0;
  EXPECT_EQ(ScanError(image.Save()), "Fast Direct NTFS scan failed: cannot parse $MFT DATA runlist.");
}

TEST(NtfsScanBadInput, RunListPastTheEndCostsTheRunAndIsNamed) {
  TDamagedImage image;
  const int64_t data = image.AttributeOffset(0, 0x80);
  const uint64_t base = image.RecordOffset(0);
  const uint16_t runOffset = ReadLE16(image.Bytes(), static_cast<int64_t>(base + data + 32));
  // One run of 27 clusters far beyond the end of the image.
  const std::vector<uint8_t> runs = {0x41, 27, 0x00, 0x00, 0x00, 0x40, 0x00};
  // Overwrites the start of record 0's $DATA run list in place with the list above.
  std::copy(runs.begin(), runs.end(), image.Bytes().begin() + static_cast<std::ptrdiff_t>(base + data + runOffset));
  // Not one record can be read: the volume is unreadable, not empty.
  EXPECT_EQ(ScanError(image.Save()),
            "Fast Direct NTFS scan failed: no MFT record could be read (106 records: 106 in runs beyond the end of the "
            "source, 0 unreadable, 0 in extents no run list maps).");
}

TEST(NtfsScanBadInput, AnMftPartlyBeyondTheSourceListsWhatWasReadAndSaysWhatWasNot) {
  TDamagedImage image;
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath(kImage));
  // The edit below assumes the fixture's MFT is one run of 27 clusters: 27 * 4096 = 110592 bytes,
  // enough for the 108544 bytes of $MFT.
  ASSERT_EQ(opened.Volume->MftRuns.size(), 1u);
  const TNtfsMftRun whole = opened.Volume->MftRuns[0];
  ASSERT_EQ(whole.Clusters, 27);
  // Keeps whole.Lcn within the single byte it is written to below, without the byte reading as a
  // negative offset.
  ASSERT_LT(whole.Lcn, 128);
  const int64_t data = image.AttributeOffset(0, 0x80);
  const uint64_t base = image.RecordOffset(0);
  const uint16_t runOffset = ReadLE16(image.Bytes(), static_cast<int64_t>(base + data + 32));
  // The first 20 clusters (80 records) where they are, the last 7 far beyond the end of the image.
  const std::vector<uint8_t> runs = {0x11, 20, static_cast<uint8_t>(whole.Lcn), 0x21, 7, 0x00, 0x40, 0x00};
  std::copy(runs.begin(), runs.end(), image.Bytes().begin() + static_cast<std::ptrdiff_t>(base + data + runOffset));
  const TScanOutcome scan = Scan(image.Save(), {"*.*"});
  EXPECT_FALSE(scan.Found.empty());
  for (const TFoundFile& f : scan.Found) EXPECT_LT(std::stoull(f.Inode), 80u) << f.FullPath;
  EXPECT_NE(std::find(scan.Log.Lines.begin(), scan.Log.Lines.end(),
                      "Fast Direct NTFS: 26 MFT records lie in runs beyond the end of the source; they cannot be read."),
            scan.Log.Lines.end());
  // 20 clusters of 4096 bytes hold 80 records; the other 26 of the 106 are counted as unreached,
  // not read.
  EXPECT_EQ(scan.Stats.Records, 80);
  EXPECT_EQ(scan.Stats.Unreached, 26u);
}

TEST(NtfsScanBadInput, DeepParentChainsAreCutAndListedUnderLostFiles) {
  // 300 deleted files, each in the one before, with names of 200 characters: the first 20 paths fit in
  // 4096 bytes, the others are cut.
  TTempDir dir;
  const std::string image = dir.File("chain.img");
  WriteFileBytes(image, test::ParentChainVolume(300, 200));
  const TScanOutcome scan = Scan(image, {"*.*"});
  // Results come in record order, so Found[i] is record kChainFirstRecord + i.
  ASSERT_EQ(scan.Found.size(), 300u);
  std::string whole;
  for (size_t i = 0; i < scan.Found.size(); ++i) {
    const uint64_t record = test::kChainFirstRecord + i;
    const std::u16string name16 = test::ChainFileName(record, 200);
    const std::string name(name16.begin(), name16.end());
    const std::string& path = scan.Found[i].FullPath;
    whole += (whole.empty() ? "" : "/") + name;
    if (i < 20) {
      EXPECT_EQ(path, whole);
      continue;
    }
    // A cut path starts with the Lost files/ folder, ends with the file's own name, keeps its
    // direct parent and stays within kCutPathBytes.
    EXPECT_EQ(path.rfind("Lost files/", 0), 0u) << path;
    EXPECT_TRUE(path.ends_with("/" + name)) << path;
    EXPECT_LE(path.size(), kCutPathBytes);
    const std::u16string parent16 = test::ChainFileName(record - 1, 200);
    EXPECT_NE(path.find(std::string(parent16.begin(), parent16.end()) + "/" + name), std::string::npos) << path;
  }
  EXPECT_NE(std::find(scan.Log.Lines.begin(), scan.Log.Lines.end(),
                      "Fast Direct NTFS: 280 paths were deeper than 256 folders or longer than 4096 bytes; those files "
                      "are listed under \"Lost files/\" with the nearest folders of their path."),
            scan.Log.Lines.end());
}

TEST(NtfsScanBadInput, AbsurdBitmapSizeLeavesConditionsUnknown) {
  TDamagedImage image;
  const int64_t data = image.AttributeOffset(6, 0x80);
  // Bytes 48-55 of $Bitmap's non-resident $DATA attribute hold its data size, set here far beyond
  // what the volume could need.
  image.Put(image.RecordOffset(6) + data + 48, 0x10000001, 8);
  const TScanOutcome scan = Scan(image.Save(), {"*.*"});
  // The scan goes on without the bitmap. Non-resident files get Unknown with score -1, resident
  // ones need no clusters and stay Excellent (resident), and the listed set does not change.
  EXPECT_EQ(scan.Log.Lines[3], "NTFS damage analysis unavailable: could not load $Bitmap; file condition will be Unknown.");
  const auto found = ByPath(scan.Found);
  EXPECT_EQ(found.at("report_2023.docx").DamageText, "Unknown");
  EXPECT_EQ(found.at("report_2023.docx").DamageScore, -1);
  EXPECT_EQ(found.at("notes/todo.txt").DamageText, "Excellent (resident)");
  EXPECT_EQ(found.size(), ExpectedPaths(Manifest(), true).size());
}

TEST(NtfsScanBadInput, DamagedRecordsAreCountedOrSkipped) {
  const TScanOutcome clean = Scan(FixturePath(kImage), {"*.*"});
  const auto found = ByPath(clean.Found);
  const uint64_t torn = std::stoull(found.at("report_2023.docx").Inode);
  const uint64_t zeroLength = std::stoull(found.at("Pictures/beach.png").Inode);
  const uint64_t pastEnd = std::stoull(found.at("写真/旅行.jpg").Inode);
  // Relies on the folder Projects/Old having the record just before design.pdf in the fixture.
  const uint64_t parentDir = std::stoull(found.at("Projects/Old/design.pdf").Inode) - 1;  // Projects/Old

  TDamagedImage image;
  // Clearing the update sequence count at byte 6 makes this record fail repair.
  image.Put(image.RecordOffset(torn) + 6, 0, 2);  // no update sequence array
  // 0x30 is $FILE_NAME. Its length field at +4, set to 0 here or to 0x10000 (past the 1024-byte
  // record) below, makes the name unparseable.
  image.Put(image.RecordOffset(zeroLength) + image.AttributeOffset(zeroLength, 0x30) + 4, 0, 4);
  image.Put(image.RecordOffset(pastEnd) + image.AttributeOffset(pastEnd, 0x30) + 4, 0x10000, 4);
  // The deleted folder's record is wiped: its files keep the part of the path that is still known.
  std::fill_n(image.Bytes().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(parentDir)), 1024, 0);

  const TScanOutcome scan = Scan(image.Save(), {"*.*"});
  const auto damaged = ByPath(scan.Found);
  EXPECT_FALSE(damaged.count("report_2023.docx"));
  EXPECT_FALSE(damaged.count("Pictures/beach.png"));
  EXPECT_FALSE(damaged.count("写真/旅行.jpg"));
  EXPECT_TRUE(damaged.count("design.pdf"));
  EXPECT_TRUE(damaged.count("spec/notes.txt"));
  // Only one of the four damaged records counts as bad, but together they lower the valid count by
  // 4; files of the wiped folder keep just the path below it.
  EXPECT_EQ(scan.Stats.Bad, 1);
  EXPECT_EQ(scan.Stats.Valid, clean.Stats.Valid - 4);
}

TEST(NtfsScanBadInput, ZeroedMftRegion) {
  TDamagedImage image;
  // Zeroes records 24 through 105 inclusive, from the first byte of record 24 to the last byte of
  // record 105.
  const uint64_t start = image.RecordOffset(24);
  std::fill(image.Bytes().begin() + static_cast<std::ptrdiff_t>(start),
            image.Bytes().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(105) + 1024), 0);
  const TScanOutcome scan = Scan(image.Save(), {"*.*"});
  EXPECT_TRUE(scan.Found.empty());
  // Zeroed records are walked and counted among the 106 but are neither bad nor deleted, so the
  // scan ends with an empty list instead of an error.
  EXPECT_EQ(scan.Stats.Records, 106);
  EXPECT_EQ(scan.Stats.Bad, 0);
  EXPECT_EQ(scan.Stats.DeletedFiles, 0);
}

}  // namespace
}  // namespace vantrel
