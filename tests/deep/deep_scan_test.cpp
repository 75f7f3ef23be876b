// Volumes that no longer open on their own, made by real tools (tests/fixtures/deep/
// make_deep_fixtures.sh): every file the user had is listed with its folder and comes back byte for
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/test_support.h"
#include "deep/deep_scan.h"
#include "deep/leftover_records.h"
#include "recovery/deep_reader.h"
#include "recovery/file_recovery.h"

namespace vantrel {
namespace {

struct TDeepCase {
  const char* Image;
  const char* VolumeText;  // as "sources --deep" lists it
};

class DeepScanVolume : public ::testing::TestWithParam<TDeepCase> {};

TEST_P(DeepScanVolume, ListsEveryFileAndRecoversItByteForByte) {
  const TDeepCase& c = GetParam();
  const std::string image = test::FixturePath(c.Image);
  const nlohmann::json manifest =
      test::ReadJsonFile(test::FixtureSourcePath("deep/manifest.json"))[c.Image]["files"];
  ASSERT_FALSE(manifest.empty());

  const TScanTarget target{.SourcePath = image, .Where = swDiskImage, .Masks = {"*.*"}};
  std::vector<std::string> log;
  TScanContext context;
  context.Reporter.SafeLog = [&log](const std::string& m) { log.push_back(m); };
  const TDeepScanResult result = RunDeepScan(target, context, {});
  const std::vector<TFoundVolume>& volumes = result.Volumes;
  EXPECT_EQ(result.Statistics.Volumes, 1u);
  EXPECT_EQ(result.Statistics.Results, result.Found.size());
  EXPECT_FALSE(result.Statistics.Stopped);

  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(FoundVolumeText(volumes[0]), c.VolumeText);
  std::map<std::string, const TFoundFile*> byPath;
  for (const TFoundFile& f : result.Found) byPath[f.FullPath] = &f;
  EXPECT_EQ(result.Found.size(), manifest.size());
  std::vector<TFoundFile> wanted;
  for (const auto& entry : manifest) {
    const std::string path = entry["listed_path"];
    const auto found = byPath.find(path);
    ASSERT_NE(found, byPath.end()) << path;
    const TFoundFile& f = *found->second;
    EXPECT_EQ(f.SizeBytes, entry["size"].get<int64_t>()) << path;
    EXPECT_EQ(FoundByText(f.FoundBy), entry["found_by"].get<std::string>()) << path;
    EXPECT_EQ(StatusText(f.IsDeleted), entry["status"].get<std::string>()) << path;
    EXPECT_EQ(f.Volume, 1) << path;
    // Nothing of the old files is in use by what the volume holds now.
    EXPECT_EQ(f.DamageScore, 100) << path << " " << f.DamageText;
    wanted.push_back(f);
  }

  test::TTempDir out;
  TTSKRunner runner;
  const TRecoveryCounts counts = RecoverEntries(
      [&] { return std::make_unique<TDeepRecoveryReader>(target, volumes, runner, [](const std::string&) {}); },
      wanted, out.Path(), [](const std::string&) {}, nullptr, nullptr);
  EXPECT_EQ(counts.OK, static_cast<int>(wanted.size()));
  EXPECT_EQ(counts.Failed, 0);
  const std::map<std::string, std::string> hashes = test::RecoveredFileHashes(out.Path());
  for (const auto& entry : manifest) {
    const std::string path = entry["listed_path"];
    const auto hash = hashes.find(path);
    ASSERT_NE(hash, hashes.end()) << path;
    EXPECT_EQ(hash->second, entry["sha256"].get<std::string>()) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DeepScanVolume,
    ::testing::Values(
        TDeepCase{"deep_quick_format.img", "NTFS, 16 MiB at 0 B, label FRESH \u2014 found by its boot sector"},
        TDeepCase{"deep_fragmented_quick_format.img", "NTFS, 16 MiB at 0 B, label FRESH \u2014 found by its boot sector"},
        TDeepCase{"deep_lost_mbr.img",
                  "NTFS, 22 MiB at 1 MiB, label STICK \u2014 found by its boot sector; no partition entry"},
        TDeepCase{"deep_zeroed_boot.img", "NTFS, 16 MiB at 0 B, label STICK \u2014 found by its backup boot sector"}),
    [](const ::testing::TestParamInfo<TDeepCase>& instance) {
      std::string name = instance.param.Image;
      return name.substr(0, name.find('.'));
    });

// The disk image of deep_fragmented_quick_format.img with the old MFT record holding its last
// extent wiped: it is listed damaged, and recovery does not pass a file short of its runs as whole.
TEST(DeepScan, AFileMissingAnExtensionRecordIsListedDamaged) {
  test::TTempDir dir;
  std::vector<uint8_t> image = test::ReadFileBytes(test::FixturePath("deep_fragmented_quick_format.img"));
  constexpr size_t kLastExtent = 86016;  // old record 68: VCNs 609-798 of VM/disk.vhd
  ASSERT_EQ(std::string(image.begin() + kLastExtent, image.begin() + kLastExtent + 4), "FILE");
  std::fill_n(image.begin() + kLastExtent, 1024, uint8_t{0});
  test::WriteFileBytes(dir.File("wiped.img"), image);

  const TScanTarget target{.SourcePath = dir.File("wiped.img"), .Where = swDiskImage, .Masks = {"*.*"}};
  const TDeepScanResult result = RunDeepScan(target, {}, {});
  const auto disk = std::find_if(result.Found.begin(), result.Found.end(), [](const TFoundFile& f) {
    return f.FullPath == "Lost files (earlier file system)/VM/disk.vhd";
  });
  ASSERT_NE(disk, result.Found.end());
  EXPECT_EQ(disk->DamageText, kRecordPartMissingText);
  EXPECT_EQ(disk->SizeBytes, 3272704);

  TTSKRunner runner;
  const TRecoveryCounts counts = RecoverEntries(
      [&] { return std::make_unique<TDeepRecoveryReader>(target, result.Volumes, runner, [](const std::string&) {}); },
      {*disk}, dir.File("out"), [](const std::string&) {}, nullptr, nullptr);
  EXPECT_EQ(counts.OK, 0);
  EXPECT_EQ(counts.Failed, 1);
}

// A boot sector that claims more than the source holds: the volume is cut short when what
// describes it is there, rejected when not, each with a log line.
TEST(VolumeSearch, AVolumePastTheSourcesEndIsCutShortOrRejected) {
  test::TTempDir dir;
  std::vector<uint8_t> disk = test::ReadFileBytes(test::FixturePath("deep_lost_mbr.img"));
  struct TCase {
    size_t Size;
    size_t Volumes;
    const char* Line;
  };
  for (const TCase& c : {TCase{20u << 20, 1, "cut short"}, TCase{(1u << 20) + 8192, 0, "rejected"}}) {
    disk.resize(c.Size);
    test::WriteFileBytes(dir.File("cut.img"), disk);
    auto source = OpenScanSource(dir.File("cut.img"));
    std::vector<std::string> log;
    const std::vector<TFoundVolume> volumes = FindVolumes(*source, [&log](const std::string& m) { log.push_back(m); });
    ASSERT_EQ(volumes.size(), c.Volumes) << c.Size;
    if (c.Volumes == 1) {
      EXPECT_TRUE(volumes[0].Clipped);
      EXPECT_EQ(volumes[0].Offset, 1u << 20);
      EXPECT_EQ(volumes[0].Length, (20u << 20) - (1u << 20));
      EXPECT_EQ(FoundVolumeText(volumes[0]),
                "NTFS, 19 MiB at 1 MiB, label STICK \u2014 found by its boot sector; no partition entry; cut short "
                "by the end of the source");
    }
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.find(c.Line) != std::string::npos;
    })) << c.Size;
  }
}

// A result that names no volume of the scan, or the wrong kind of inode, fails alone.
TEST(DeepRecoveryReader, RefusesWhatNoVolumeHolds) {
  TTSKRunner runner;
  TDeepRecoveryReader reader({.SourcePath = test::FixturePath("deep_quick_format.img")}, {}, runner, [](const std::string&) {});
  TFoundFile file;
  file.Inode = "64";
  file.Volume = 1;
  EXPECT_THROW(reader.ReadEntry(file, [](const uint8_t*, size_t) {}), TVantrelError);
  EXPECT_THROW(reader.ReadFile("64", [](const uint8_t*, size_t) {}), TVantrelError);
}

// Stop before the pass keeps the scan's end orderly: nothing found, nothing thrown.
TEST(DeepScan, StopBeforeThePassEndsWithWhatWasFound) {
  std::stop_source stop;
  stop.request_stop();
  TScanContext context;
  context.Stop = stop.get_token();
  const TDeepScanResult result =
      RunDeepScan({.SourcePath = test::FixturePath("deep_lost_mbr.img"), .Masks = {"*.*"}}, context, {});
  EXPECT_TRUE(result.Volumes.empty());
  EXPECT_TRUE(result.Found.empty());
  EXPECT_TRUE(result.Statistics.Stopped);
}

}  // namespace
}  // namespace vantrel
