// Recovery from media that fail: bad sectors in a file's data and in the MFT (ntfs_main.img behind a
// FUSE file that fails chosen sectors with EIO, under a read-only loop device; root only), and
// sources whose file system the reader child cannot open.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/failing_disk.h"
#include "common/test_support.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"
#include "recovery/file_recovery.h"
#include "recovery/ntfs_run_reader.h"
#include "recovery/tsk_reader.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::TFailingDisk;

void Ignore(const std::string&) {}

// The target of a direct NTFS scan of `source`.
TScanTarget NtfsRequest(const std::string& source) { return {.SourcePath = source, .FileSystem = fsNtfs}; }

std::string Read(TRecoveryReader& reader, const std::string& inode, TReadReport& report) {
  std::string bytes;
  report = reader.ReadFile(inode, [&](const uint8_t* data, size_t size) { bytes.append(reinterpret_cast<const char*>(data), size); });
  return bytes;
}

// The 512-byte sectors of the source that hold bytes [offset, offset + length) of record `record`'s
// unnamed data.
std::vector<uint64_t> DataSectors(const std::string& image, uint64_t record, uint64_t offset, uint64_t length) {
  TNtfsOpenResult opened = OpenNtfsVolume(image);
  std::vector<uint8_t> bytes;
  uint64_t size = 0;
  std::vector<TNtfsMftRun> runs;
  if (opened.Failure != TNtfsOpenFailure::None || !ReadMftRecord(*opened.Volume, record, bytes) ||
      !FindDataRuns(bytes, size, runs) || runs.size() != 1)
    return {};
  const uint64_t start = static_cast<uint64_t>(runs[0].Lcn) * static_cast<uint64_t>(opened.Volume->ClusterSize) + offset;
  std::vector<uint64_t> sectors;
  for (uint64_t at = start; at < start + length; at += 512) sectors.push_back(at / 512);
  return sectors;
}

// The 512-byte sectors of MFT records [first, last].
std::vector<uint64_t> RecordSectors(const std::string& image, uint64_t first, uint64_t last) {
  TNtfsOpenResult opened = OpenNtfsVolume(image);
  if (opened.Failure != TNtfsOpenFailure::None) return {};
  const TNtfsMftRun& run = opened.Volume->MftRuns.at(0);
  const uint64_t mft = static_cast<uint64_t>(run.Lcn) * static_cast<uint64_t>(opened.Volume->ClusterSize);
  const uint64_t recordSize = static_cast<uint64_t>(opened.Volume->RecordSize);
  std::vector<uint64_t> sectors;
  for (uint64_t at = mft + first * recordSize; at < mft + (last + 1) * recordSize; at += 512) sectors.push_back(at / 512);
  return sectors;
}

// Both readers of an NTFS source: the reader child and the volume's own run lists.
struct TReaderKind {
  const char* Name;
  std::function<std::unique_ptr<TRecoveryReader>(const std::string& source, TTSKRunner& runner,
                                                 const std::function<void(const std::string&)>& log)>
      Open;
};

const TReaderKind kReaders[] = {
    {"reader child",
     [](const std::string& source, TTSKRunner& runner,
        const std::function<void(const std::string&)>& log) -> std::unique_ptr<TRecoveryReader> {
       return std::make_unique<TTskReader>(NtfsRequest(source), runner, log);
     }},
    {"run lists",
     [](const std::string& source, TTSKRunner&,
        const std::function<void(const std::string&)>& log) -> std::unique_ptr<TRecoveryReader> {
       TNtfsOpenResult opened = OpenNtfsVolume(source);
       if (opened.Failure != TNtfsOpenFailure::None) throw TVantrelError("cannot open " + source);
       return std::make_unique<TNtfsRunReader>(std::move(opened.Volume), log);
     }},
};

TEST(FailingDisk, BadSectorsInAFileAreReadAsZerosAndCounted) {
  const std::string missing = test::FailingDiskMissingRequirement();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string image = FixturePath("ntfs_main.img");
  TTSKRunner runner;
  // Projects/Old/design.pdf (record 80, 30,000 bytes in one run): one bad sector in its second
  // cluster and two at the start of its sixth.
  std::vector<uint64_t> bad = DataSectors(image, 80, 5632, 512);
  for (uint64_t s : DataSectors(image, 80, 20480, 1024)) bad.push_back(s);
  ASSERT_EQ(bad.size(), 3u);
  TReadReport report;
  TTskReader cleanReader(NtfsRequest(image), runner, Ignore);
  std::string expected = Read(cleanReader, "80-128-2", report);
  ASSERT_EQ(expected.size(), 30000u);
  ASSERT_NE(expected.substr(5632, 512), std::string(512, '\0'));
  expected.replace(5632, 512, std::string(512, '\0'));
  expected.replace(20480, 1024, std::string(1024, '\0'));
  const std::string neighbour = Read(cleanReader, "72-128-2", report);

  TFailingDisk disk(image, bad);
  ASSERT_FALSE(disk.Device().empty()) << "the FUSE file or the loop device could not be set up";
  for (const TReaderKind& kind : kReaders) {
    SCOPED_TRACE(kind.Name);
    std::vector<std::string> log;
    TTSKRunner deviceRunner;
    auto reader = kind.Open(disk.Device(), deviceRunner, [&](const std::string& line) { log.push_back(line); });
    log.clear();  // the command line
    const std::string got = Read(*reader, "80-128-2", report);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(report.UnreadableBytes, 1536u);
    EXPECT_FALSE(report.NoBlockList);
    EXPECT_EQ(log, std::vector<std::string>{
                       "Unreadable sectors in 80-128-2: 1536 bytes read as zeros at file bytes 5632-6143, 20480-21503"});
    // The next file, in clusters of its own, is whole and says nothing.
    log.clear();
    EXPECT_TRUE(Read(*reader, "72-128-2", report) == neighbour);
    EXPECT_EQ(report.UnreadableBytes, 0u);
    EXPECT_TRUE(log.empty());
  }

  // Recovery keeps such a file whole, at its listed size, and passes the count on.
  TTSKRunner recoveryRunner;
  TTskReader reader(NtfsRequest(disk.Device()), recoveryRunner, Ignore);
  test::TTempDir out;
  TOutputTree tree(out.Path());
  TFoundFile entry;
  entry.Inode = "80-128-2";
  entry.FullPath = "Projects/Old/design.pdf";
  entry.SizeBytes = 30000;
  const TRecoveredFile result = RecoverFoundFile(reader, tree, entry, Ignore);
  EXPECT_EQ(result.BytesWritten, 30000u);
  EXPECT_EQ(result.UnreadableBytes, 1536u);
  EXPECT_EQ(result.RelativePath, "Projects/Old/design.pdf");
  EXPECT_EQ(test::Sha256OfFile(out.File("Projects/Old/design.pdf")),
            test::Sha256OfBytes(std::vector<uint8_t>(expected.begin(), expected.end())));
}

TEST(FailingDisk, BadSectorsInTheMftCostNoNeighbouringFile) {
  const std::string missing = test::FailingDiskMissingRequirement();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string image = FixturePath("ntfs_main.img");
  // Records 70 and 71 (files that were not deleted) sit amid the deleted files' records: a read of
  // the device through the page cache fails for all of the read-ahead window around them.
  const std::vector<uint64_t> bad = RecordSectors(image, 70, 71);
  ASSERT_EQ(bad.size(), 4u);
  TScanContext context;
  context.Reporter.SafeLog = [](const std::string&) {};
  const TNtfsScanResult scan =
      FastScanNtfsDirect({.SourcePath = image, .Where = swDiskImage, .Masks = {"*.*"}}, context);
  std::vector<std::string> inodes;
  for (const TFoundFile& f : scan.Found)
    if (!f.IsDir && f.SizeBytes > 0 && f.SizeBytes < 1000000) inodes.push_back(f.Inode);
  ASSERT_GE(inodes.size(), 10u);

  TFailingDisk disk(image, bad);
  ASSERT_FALSE(disk.Device().empty()) << "the FUSE file or the loop device could not be set up";
  for (const TReaderKind& kind : kReaders) {
    SCOPED_TRACE(kind.Name);
    TTSKRunner cleanRunner, deviceRunner;
    auto clean = kind.Open(image, cleanRunner, Ignore);
    auto device = kind.Open(disk.Device(), deviceRunner, Ignore);
    for (const std::string& inode : inodes) {
      TReadReport report;
      const std::string expected = Read(*clean, inode, report);
      std::string got;
      try {
        got = Read(*device, inode, report);
      } catch (const std::exception& e) {
        ADD_FAILURE() << inode << ": " << e.what();
        continue;
      }
      EXPECT_TRUE(got == expected) << inode;
      EXPECT_EQ(report.UnreadableBytes, 0u) << inode;
    }
  }
}

// An image that holds no file system: the reader child says so once, and the run fails every file
// with that reason without starting another child.
TEST(UnopenableFileSystem, EveryFileFailsWithOneReasonAndOneReader) {
  test::TTempDir dir;
  const std::string image = dir.File("blank.img");
  test::WriteFileBytes(image, std::vector<uint8_t>(1 << 20, 0));
  const TScanTarget request{.SourcePath = image};
  TTSKRunner runner;
  std::vector<std::string> log;
  const auto logTo = [&](const std::string& line) { log.push_back(line); };

  TTskReader reader(request, runner, logTo);
  try {
    TReadReport report;
    Read(reader, "5", report);
    FAIL() << "the file was read";
  } catch (const TReaderOpenError& e) {
    EXPECT_STREQ(e.what(), "The file reader cannot open the file system: Cannot determine file system type");
  }
  EXPECT_TRUE(reader.Broken());

  std::vector<TFoundFile> entries;
  for (int i = 0; i < 6; ++i) {
    TFoundFile entry;
    entry.Inode = std::to_string(64 + i);
    entry.FullPath = "f" + std::to_string(i) + ".txt";
    entry.SizeBytes = 10;
    entries.push_back(entry);
  }
  int opened = 0;
  const TRecoveryCounts counts = RecoverEntries(
      [&] {
        ++opened;
        return std::make_unique<TTskReader>(request, runner, logTo);
      },
      entries, dir.File("out"), logTo, {}, {});
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(counts.Failed, 6);
  std::set<std::string> errors;
  for (const std::string& line : log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) errors.insert(line.substr(line.find(" -> ")));
  EXPECT_EQ(errors, std::set<std::string>{" -> The file reader cannot open the file system: Cannot determine file system type"});
  EXPECT_EQ(test::RecoveredFileHashes(dir.File("out")).size(), 0u);
}

// An NTFS volume the direct engine reads but the library refuses (its boot sector gives no volume
// size): once the reader child says it cannot open it, the files come from their runs in the MFT.
TEST(UnopenableFileSystem, AnNtfsVolumeTheScanReadIsReadFromItsRuns) {
  test::TTempDir dir;
  const std::string image = dir.File("no_size.img");
  std::vector<uint8_t> bytes = test::ReadFileBytes(FixturePath("ntfs_main.img"));
  std::fill(bytes.begin() + 40, bytes.begin() + 48, uint8_t{0});  // the boot sector's sector count
  test::WriteFileBytes(image, bytes);
  ASSERT_EQ(OpenNtfsVolume(image).Failure, TNtfsOpenFailure::None);
  TTSKRunner runner;
  std::vector<std::string> log;
  auto reader = OpenRecoveryReader(NtfsRequest(image), runner, [&](const std::string& line) { log.push_back(line); });
  TTSKRunner cleanRunner;
  TTskReader clean(NtfsRequest(FixturePath("ntfs_main.img")), cleanRunner, Ignore);
  for (const char* inode : {"80-128-2", "72-128-2", "69-128-2"}) {
    TReadReport report;
    const std::string expected = Read(clean, inode, report);
    EXPECT_TRUE(Read(*reader, inode, report) == expected) << inode;
    EXPECT_FALSE(reader->Broken());
  }
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "The file reader cannot open the file system: Invalid magic value (Not a NTFS file system (volume size is "
            "0)); files are read from their runs in the MFT");
}

}  // namespace
}  // namespace vantrel
