// vantrel-cli on whole-disk images: a partition scans and recovers as its bare volume does.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/test_support.h"
#include "e2e/cli_runner.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::FixtureSourcePath;
using test::RecoveredFileHashes;
using test::TTempDir;

using TRun = test::TCliRun;

std::string Quote(const std::string& s) { return test::ShellQuote(s); }

// Every run here merges stderr into Out, so the error messages checked below and the JSON listings
// are both read from Out.
TRun RunCli(const std::string& tmpDir, const std::string& args) { return test::RunCli(tmpDir, args, true); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TPartitionCase {
  const char* Disk;
  int Number;
};

class CliPartition : public ::testing::TestWithParam<TPartitionCase> {};

TEST_P(CliPartition, ScansAndRecoversLikeTheBareVolume) {
  const TPartitionCase& c = GetParam();
  // The manifest lists each disk's partitions; the loop keeps the entry whose number matches the
  // case, and the assert below stops the test when none does.
  const auto manifest = test::ReadJsonFile(FixtureSourcePath("disks/manifest.json"));
  nlohmann::json partition;
  for (const auto& p : manifest[c.Disk]["partitions"])
    if (p["number"] == c.Number) partition = p;
  ASSERT_FALSE(partition.is_null());
  const std::string disk = FixturePath(c.Disk);
  const std::string volume = FixturePath(partition["volume"].get<std::string>());
  // The hash is taken before any run and compared again at the end, showing that scanning and
  // recovering only read the disk image.
  const std::string diskHash = test::Sha256OfFile(disk);
  // The spaces on both sides let this sit between the log path and the disk path.
  const std::string choose = " --partition " + std::to_string(c.Number) + " ";
  TTempDir dir;

  TRun bare = RunCli(dir.Path(), "scan --format json --log " + Quote(dir.File("bare.log")) + " " + Quote(volume));
  TRun part = RunCli(dir.Path(), "scan --format json --log " + Quote(dir.File("part.log")) + choose + Quote(disk));
  ASSERT_EQ(bare.ExitCode, 0) << bare.Out;
  ASSERT_EQ(part.ExitCode, 0) << part.Out;
  const auto bareList = nlohmann::json::parse(bare.Out);
  ASSERT_FALSE(bareList.empty());
  // The partition's listing must equal the bare volume's entry for entry, order included.
  EXPECT_EQ(nlohmann::json::parse(part.Out), bareList);
  // If the manifest gives partition 1 a start of 2048 and 24576 sectors, the log must hold
  // "Partition: 1 (start sector 2048, 24576 sectors)".
  const std::string wanted = "Partition: " + std::to_string(c.Number) + " (start sector " +
                             std::to_string(partition["start"].get<uint64_t>()) + ", " +
                             std::to_string(partition["sectors"].get<uint64_t>()) + " sectors)";
  EXPECT_NE(ReadText(dir.File("part.log")).find(wanted), std::string::npos);

  TRun bareOut = RunCli(dir.Path(), "recover --out " + Quote(dir.File("bare")) + " --log " +
                                        Quote(dir.File("bare.log")) + " " + Quote(volume));
  TRun partOut = RunCli(dir.Path(), "recover --out " + Quote(dir.File("part")) + " --log " +
                                        Quote(dir.File("part.log")) + choose + Quote(disk));
  ASSERT_EQ(bareOut.ExitCode, 0) << bareOut.Out;
  ASSERT_EQ(partOut.ExitCode, 0) << partOut.Out;
  const auto bareFiles = RecoveredFileHashes(dir.File("bare"));
  // Each listed file was recovered once, so the count of recovered files equals the count of
  // listed entries.
  EXPECT_EQ(bareFiles.size(), bareList.size());
  // The recovered files are compared as a map from path to hash, so names and contents must both
  // match.
  EXPECT_EQ(RecoveredFileHashes(dir.File("part")), bareFiles);
  EXPECT_EQ(test::Sha256OfFile(disk), diskHash) << "the disk image changed";
}

// NTFS and FAT32 take the direct engines, exFAT the fls route.
INSTANTIATE_TEST_SUITE_P(Disks, CliPartition,
                         ::testing::Values(TPartitionCase{"mbr_disk.img", 1}, TPartitionCase{"mbr_disk.img", 2},
                                           TPartitionCase{"mbr_disk.img", 3}, TPartitionCase{"gpt_disk.img", 1}),
                         [](const auto& instance) {
                           std::string name = instance.param.Disk;
                           // Builds the test's name from the disk's prefix and the partition
                           // number, so "mbr_disk.img" with partition 2 becomes "mbr_2".
                           return name.substr(0, name.find('_')) + "_" + std::to_string(instance.param.Number);
                         });

TEST(CliPartitions, SourcesListsEachPartitionWithItsFileSystem) {
  TTempDir dir;
  TRun mbr = RunCli(dir.Path(), "sources " + Quote(FixturePath("mbr_disk.img")));
  ASSERT_EQ(mbr.ExitCode, 0);
  EXPECT_NE(mbr.Out.find("Partition table: MBR (512-byte sectors)"), std::string::npos) << mbr.Out;
  // The columns are number, start sector, sector count and size in bytes, then the type byte:
  // 24576 sectors × 512 = 12582912 bytes.
  for (const char* row : {"   1           2048          24576         12582912  0x07", " NTFS\n",
                          "   2          26624           2048          1048576  0x0c", " FAT32\n",
                          "   3          28672          16384          8388608  0x07"})
    EXPECT_NE(mbr.Out.find(row), std::string::npos) << row << "\n" << mbr.Out;
  TRun gpt = RunCli(dir.Path(), "sources " + Quote(FixturePath("gpt_disk.img")));
  EXPECT_NE(gpt.Out.find("Partition table: GPT (512-byte sectors)"), std::string::npos) << gpt.Out;
  EXPECT_NE(gpt.Out.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7   NTFS        Main NTFS\n"), std::string::npos)
      << gpt.Out;
  TRun volume = RunCli(dir.Path(), "sources " + Quote(FixturePath("ntfs_main.img")));
  // A bare volume has no table; 12582912 / 1048576 = 12.0, which is the "12.0 MB" shown.
  EXPECT_EQ(volume.Out, "Container: raw, media size 12582912 bytes (12.0 MB)\nNo partition table.\n");
  // none.img is never created, so a missing source exits with 1.
  EXPECT_EQ(RunCli(dir.Path(), "sources " + Quote(dir.File("none.img"))).ExitCode, 1);
}

TEST(CliPartitions, HostileEntriesAreReportedAndNeverScanned) {
  TTempDir dir;
  // Entry 2 claims far more sectors than the disk has; the disk ends inside partition 3.
  std::vector<uint8_t> bytes = test::ReadFileBytes(FixturePath("mbr_disk.img"));
  // MBR entries start at byte 446 and are 16 bytes each, so the second entry starts at byte 462.
  const size_t entry2 = 446 + 16;
  // Bytes 12 to 15 of an entry hold its sector count; all 0xFF makes it 0xFFFFFFFF sectors.
  for (int i = 0; i < 4; ++i) bytes[entry2 + 12 + i] = 0xFF;
  // Cuts the disk to 28772 sectors (14731264 bytes). Partition 3 starts at 28672 and spans 16384
  // sectors, so only 100 of its sectors remain.
  bytes.resize((28672 + 100) * 512);
  const std::string disk = dir.File("hostile.img");
  test::WriteFileBytes(disk, bytes);

  TRun listed = RunCli(dir.Path(), "sources " + Quote(disk));
  ASSERT_EQ(listed.ExitCode, 0);
  EXPECT_NE(listed.Out.find("Problem: Partition 2 lies outside the disk"), std::string::npos) << listed.Out;
  EXPECT_NE(listed.Out.find("Problem: Partition 3 lies outside the disk"), std::string::npos) << listed.Out;
  // Partition 1 is untouched and still gets its row.
  EXPECT_NE(listed.Out.find("   1           2048"), std::string::npos) << listed.Out;

  // Partitions 2 and 3 lie outside the disk and 9 does not exist. Each one is refused with the
  // same message and exit code 1.
  for (int number : {2, 3, 9}) {
    TRun scan = RunCli(dir.Path(), "scan --partition " + std::to_string(number) + " --log " + Quote(dir.File("log")) +
                                       " " + Quote(disk));
    EXPECT_EQ(scan.ExitCode, 1);
    EXPECT_NE(scan.Out.find("Partition " + std::to_string(number) + " was not found on this disk."),
              std::string::npos)
        << scan.Out;
  }
  // Partition 0 gives exit code 2, not the 1 of a partition that is not found.
  EXPECT_EQ(RunCli(dir.Path(), "scan --partition 0 " + Quote(disk)).ExitCode, 2);
  // The damaged entries do not stop partition 1 from scanning.
  TRun first = RunCli(dir.Path(), "scan --format json --partition 1 --log " + Quote(dir.File("log")) + " " + Quote(disk));
  EXPECT_EQ(first.ExitCode, 0) << first.Out;
}

}  // namespace
}  // namespace vantrel
