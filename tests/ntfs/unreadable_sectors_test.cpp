// A failing disk: ntfs_main.img behind a FUSE file (tests/fixtures/ntfs/eio_file.py) that fails
// reads of chosen sectors with EIO, under a read-only loop device. Root only.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/failing_disk.h"
#include "common/test_support.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::TFailingDisk;

struct TScanned {
  std::vector<std::string> Lines;
  std::vector<TFoundFile> Found;
  TNtfsScanStatistics Stats;
};

TScanned Scan(const std::string& source) {
  TScanned out;
  TScanContext context;
  context.Reporter.SafeLog = [&out](const std::string& m) { out.Lines.push_back(m); };
  TNtfsScanResult result = FastScanNtfsDirect({.SourcePath = source, .Where = swDisk, .Masks = {"*.*"}}, context);
  out.Found = std::move(result.Found);
  out.Stats = result.Statistics;
  return out;
}

TEST(NtfsUnreadableSectors, OnlyTheRecordsInBadSectorsAreLost) {
  const std::string missing = test::FailingDiskMissingRequirement();
  if (!missing.empty()) GTEST_SKIP() << missing;

  const std::string image = FixturePath("ntfs_main.img");
  const TScanned clean = Scan(image);
  // Records 40 to 43: eight 512-byte sectors in the middle of the MFT's one run.
  TNtfsOpenResult opened = OpenNtfsVolume(image);
  ASSERT_EQ(opened.Failure, TNtfsOpenFailure::None);
  const TNtfsMftRun& run = opened.Volume->MftRuns.at(0);
  const uint64_t first = (static_cast<uint64_t>(run.Lcn) * 4096 + 40 * 1024) / 512;
  std::vector<uint64_t> bad;
  for (uint64_t s = first; s < first + 8; ++s) bad.push_back(s);

  TFailingDisk disk(image, bad);
  ASSERT_FALSE(disk.Device().empty()) << "the FUSE file or the loop device could not be set up";
  const TScanned scan = Scan(disk.Device());

  const std::string& summary = scan.Lines.back();
  EXPECT_EQ(summary.rfind("Fast Direct NTFS scan complete: records=102 ", 0), 0u) << summary;
  EXPECT_EQ(summary.substr(summary.size() - 13), " unreadable=4") << summary;
  EXPECT_EQ(scan.Stats.Records, 102);
  EXPECT_EQ(scan.Stats.Unreadable, 4u);
  EXPECT_NE(std::find(scan.Lines.begin(), scan.Lines.end(),
                      "Fast Direct NTFS read errors: 4 MFT records unreadable: 40-43"),
            scan.Lines.end());
  // Every file whose record is readable is still found, with the same path.
  std::set<std::string> expected;
  for (const TFoundFile& f : clean.Found) {
    const uint64_t record = std::stoull(f.Inode);
    if (record < 40 || record > 43) expected.insert(f.Inode + " " + f.FullPath);
  }
  std::set<std::string> found;
  for (const TFoundFile& f : scan.Found) found.insert(f.Inode + " " + f.FullPath);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vantrel
