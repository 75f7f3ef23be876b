// vantrel-cli --deep on disks whose partition table was wiped (NTFS, FAT32, exFAT), a FAT32 volume whose
// boot sector was zeroed and FAT32 and exFAT cards formatted again: the volume is named, its files are listed
// with how they were found, existing and deleted, and they come back with the manifest saying so.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/test_support.h"
#include "e2e/cli_runner.h"

namespace vantrel {
namespace {

std::string Quote(const std::string& s) { return test::ShellQuote(s); }

struct TLostDisk {
  const char* Image;
  const char* VolumeText;
};

class CliDeep : public ::testing::TestWithParam<TLostDisk> {};

TEST_P(CliDeep, SourcesScanAndRecoverALostPartition) {
  test::TTempDir dir;
  const std::string image = test::FixturePath(GetParam().Image);
  const test::TCliRun sources = test::RunCli(dir.Path(), "sources --deep " + Quote(image), false);
  EXPECT_EQ(sources.ExitCode, 0);
  EXPECT_EQ(sources.Out, std::string(GetParam().VolumeText) + "\n");

  // The deep scan finds the volume where a fast scan finds no file system or none of the old files.
  const test::TCliRun scan = test::RunCli(
      dir.Path(), "scan --deep --format json --log " + Quote(dir.File("log")) + " " + Quote(image), false);
  ASSERT_EQ(scan.ExitCode, 0) << scan.Out;
  // A deleted file's carved copy is that file, not a second result.
  const nlohmann::json results = nlohmann::json::parse(scan.Out);
  const nlohmann::json manifest =
      test::ReadJsonFile(test::FixtureSourcePath("deep/manifest.json"))[GetParam().Image]["files"];
  ASSERT_EQ(results.size(), manifest.size());
  for (const auto& entry : manifest) {
    const auto found = std::find_if(results.begin(), results.end(),
                                    [&](const nlohmann::json& r) { return r["path"] == entry["listed_path"]; });
    ASSERT_NE(found, results.end()) << entry["listed_path"];
    EXPECT_EQ((*found)["found_by"], entry["found_by"]);
    EXPECT_EQ((*found)["status"], entry["status"]);
  }

  const test::TCliRun recover = test::RunCli(dir.Path(),
                                             "recover --deep --out " + Quote(dir.File("out")) + " --log " +
                                                 Quote(dir.File("log")) + " " + Quote(image),
                                             false);
  ASSERT_EQ(recover.ExitCode, 0) << recover.Out;
  const auto hashes = test::RecoveredFileHashes(dir.File("out"));
  for (const auto& entry : manifest) {
    // Recovered below the output folder: a FAT32 path's leading "/" is not part of the file's name.
    std::string path = entry["listed_path"];
    if (path.starts_with('/')) path.erase(0, 1);
    ASSERT_TRUE(hashes.count(path)) << path;
    EXPECT_EQ(hashes.at(path), entry["sha256"].get<std::string>()) << path;
  }
  std::ifstream csv(dir.File("out/recovery-manifest.csv"));
  std::string header, line;
  std::getline(csv, header);
  EXPECT_TRUE(header.ends_with(",found_by")) << header;
  const std::string foundBy = manifest.at(0)["found_by"];
  while (std::getline(csv, line)) EXPECT_TRUE(line.ends_with(",OK," + foundBy)) << line;

  // Folders and Recycle Bins are not what a deep scan reads.
  EXPECT_EQ(test::RunCli(dir.Path(), "scan --deep --where folder --log " + Quote(dir.File("log")) + " " +
                                         Quote(dir.Path()),
                         false)
                .ExitCode,
            1);
}

// ext4 clears a deleted file's block map: its bytes come back by their content alone. Only the
// blocks the volume has free are carved, so its files in use are not listed, and every result
// graded intact is a file the user had.
TEST(CliDeepExt4, CarvesTheDeletedFilesAndNotTheLiveOnes) {
  test::TTempDir dir;
  const std::string image = test::FixturePath("carve_ext4.img");
  const std::string log = " --log " + Quote(dir.File("log")) + " ";
  const test::TCliRun scan =
      test::RunCli(dir.Path(), "scan --deep --format json --masks '*'" + log + Quote(image), false);
  ASSERT_EQ(scan.ExitCode, 0) << scan.Out;
  const test::TCliRun recover = test::RunCli(
      dir.Path(), "recover --deep --masks '*' --out " + Quote(dir.File("out")) + log + Quote(image), false);
  ASSERT_EQ(recover.ExitCode, 0) << recover.Out;
  const auto hashes = test::RecoveredFileHashes(dir.File("out"));

  const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath("carving/ext4_manifest.json"));
  std::set<std::string> recovered, deleted;
  for (const auto& [path, hash] : hashes) recovered.insert(hash);
  for (const auto& file : manifest["deleted"]) {
    deleted.insert(file["sha256"].get<std::string>());
    EXPECT_TRUE(recovered.count(file["sha256"])) << file["name"];
  }
  for (const auto& file : manifest["kept"]) EXPECT_FALSE(recovered.count(file["sha256"])) << file["name"];
  for (const char* named : {"Carved/JPEG/2024-05-09 14.33.02 Canon EOS 80D.jpg",
                            "Carved/MP3/Ana Lu - \u00c1gua viva.mp3", "Carved/PDF/Quarterly report 2024.pdf"})
    EXPECT_TRUE(hashes.count(named)) << named;
  for (const nlohmann::json& result : nlohmann::json::parse(scan.Out)) {
    const std::string path = result["path"];
    EXPECT_EQ(result["found_by"], "carved") << path;
    if (!result["condition"].get<std::string>().starts_with("Excellent")) continue;
    ASSERT_TRUE(hashes.count(path)) << path;
    EXPECT_TRUE(deleted.count(hashes.at(path))) << path << " is graded intact and is no file that was deleted";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, CliDeep,
    ::testing::Values(
        TLostDisk{"deep_lost_mbr.img",
                  "NTFS, 22 MiB at 1 MiB, label STICK \u2014 found by its boot sector; no partition entry"},
        TLostDisk{"deep_fat32_lost_mbr.img",
                  "FAT32, 42 MiB at 1 MiB, label CARD \u2014 found by its boot sector; no partition entry"},
        TLostDisk{"deep_fat32_zeroed_boot.img", "FAT32, 40 MiB at 0 B, label CARD \u2014 found by its backup boot sector"},
        // The files in folders the format left behind, in their folders, with their names.
        TLostDisk{"deep_fat32_quick_format.img", "FAT32, 40 MiB at 0 B, label FRESH \u2014 found by its boot sector"},
        TLostDisk{"deep_exfat_quick_format.img", "exFAT, 16 MiB at 0 B \u2014 found by its boot sector"},
        TLostDisk{"deep_exfat_lost_mbr.img",
                  "exFAT, 22 MiB at 1 MiB \u2014 found by its boot sector; no partition entry"}),
    [](const ::testing::TestParamInfo<TLostDisk>& instance) {
      std::string name = instance.param.Image;
      return name.substr(0, name.find('.'));
    });

}  // namespace
}  // namespace vantrel
