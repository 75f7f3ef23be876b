// vantrel-cli scan --save and recover --from: a scan kept in a file recovers the same bytes as the
// scan itself, and only from the volume it was made of.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"
#include "e2e/cli_runner.h"

namespace vantrel {
namespace {

// Runs vantrel-cli end to end to check that a scan saved with --save and replayed with recover
// --from yields the same recovered files as a direct recover with the same options. A
// parameterised suite sends each fixture through scan, recover --from and a direct recover in a
// fresh temporary folder. A second test checks that a saved scan can follow its volume copied to
// another path, refuses a volume whose first MiB differs, names a saved file cut short, and
// rejects options that do not fit together. Quote shell-quotes every path put on a command line.
std::string Quote(const std::string& s) { return test::ShellQuote(s); }

struct TSavedCase {
  const char* Image;
  const char* ScanOptions;
  // A lower bound, not an exact count, checked against the files recovered from the saved scan.
  size_t Files = 3;  // recovered at least
};

class CliSavedScan : public ::testing::TestWithParam<TSavedCase> {};

TEST_P(CliSavedScan, RecoversFromTheSavedScanByteForByte) {
  test::TTempDir dir;
  const std::string image = test::FixturePath(GetParam().Image);
  // The scan and the direct recover share these options and the log path so both run the same
  // scan; the trailing space lets the next option follow at once, e.g. "--deep --log '<dir>/log'
  // ".
  const std::string options = std::string(GetParam().ScanOptions) + " --log " + Quote(dir.File("log")) + " ";
  const test::TCliRun scan =
      test::RunCli(dir.Path(), "scan " + options + "--save " + Quote(dir.File("scan.json")) + " " + Quote(image), true);
  ASSERT_EQ(scan.ExitCode, 0) << scan.Out;

  // No SOURCE is given here, so recovery must reach the volume through what the saved scan
  // recorded.
  const test::TCliRun fromSaved = test::RunCli(
      dir.Path(), "recover --from " + Quote(dir.File("scan.json")) + " --out " + Quote(dir.File("saved")), true);
  ASSERT_EQ(fromSaved.ExitCode, 0) << fromSaved.Out;
  const test::TCliRun direct =
      test::RunCli(dir.Path(), "recover " + options + "--out " + Quote(dir.File("direct")) + " " + Quote(image), true);
  ASSERT_EQ(direct.ExitCode, 0) << direct.Out;
  const auto hashes = test::RecoveredFileHashes(dir.File("saved"));
  EXPECT_GE(hashes.size(), GetParam().Files);
  // Comparing the whole path-to-hash maps checks names as well as bytes, so the saved scan must
  // reproduce the direct run's output layout.
  EXPECT_EQ(hashes, test::RecoveredFileHashes(dir.File("direct")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliSavedScan,
                         ::testing::Values(TSavedCase{"ntfs_main.img", ""}, TSavedCase{"fat32_main.img", ""},
                                           TSavedCase{"tools_exfat.img", ""},
                                           TSavedCase{"deep_lost_mbr.img", "--deep"},
                                           // Its disk image's inode names the four records it is read from.
                                           TSavedCase{"deep_fragmented_quick_format.img", "--deep", 2}),
                         [](const auto& instance) {
                           // Cuts the image name at its first dot, so "deep_lost_mbr.img" names
                           // its instance "deep_lost_mbr".
                           std::string name = instance.param.Image;
                           return name.substr(0, name.find('.'));
                         });

TEST(CliSavedScan, AMovedVolumeIsFollowedAnotherIsRefusedAndABadFileIsNamed) {
  test::TTempDir dir;
  const std::string saved = dir.File("scan.json");
  const std::string log = " --log " + Quote(dir.File("log"));
  ASSERT_EQ(test::RunCli(dir.Path(), "scan --save " + Quote(saved) + log + " " + Quote(test::FixturePath("ntfs_main.img")),
                         false)
                .ExitCode,
            0);

  // The same volume elsewhere: given as SOURCE, and --select still chooses.
  std::filesystem::copy_file(test::FixturePath("ntfs_main.img"), dir.File("moved.img"));
  // The copy has the same bytes, so it must be accepted as the scanned volume; the extension check
  // below confirms --select still filters.
  const test::TCliRun moved = test::RunCli(dir.Path(),
                                           "recover --from " + Quote(saved) + " --select '*.txt' --out " +
                                               Quote(dir.File("out")) + log + " " + Quote(dir.File("moved.img")),
                                           true);
  ASSERT_EQ(moved.ExitCode, 0) << moved.Out;
  const auto hashes = test::RecoveredFileHashes(dir.File("out"));
  EXPECT_FALSE(hashes.empty());
  for (const auto& [path, hash] : hashes) EXPECT_EQ(std::filesystem::path(path).extension(), ".txt") << path;

  // One byte changed in its first MiB: another volume, refused, nothing written.
  std::vector<uint8_t> bytes = test::ReadFileBytes(dir.File("moved.img"));
  // Offset 0x2000 lies inside the first MiB, the region the refusal message says is compared;
  // flipping one bit keeps the size but makes it another volume.
  bytes[0x2000] ^= 1;
  test::WriteFileBytes(dir.File("other.img"), bytes);
  const test::TCliRun other = test::RunCli(
      dir.Path(), "recover --from " + Quote(saved) + " --out " + Quote(dir.File("refused")) + log + " " +
                      Quote(dir.File("other.img")),
      true);
  // A refused volume and a cut file exit with 1; the option misuse cases below exit with 2.
  EXPECT_EQ(other.ExitCode, 1);
  EXPECT_NE(other.Out.find("Error: " + dir.File("other.img") + " is not the volume this scan was made of (" +
                           test::FixturePath("ntfs_main.img") + "): its first MiB differs. Nothing was recovered.\n"),
            std::string::npos)
      << other.Out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("refused")));

  // A saved scan cut short.
  std::vector<uint8_t> text = test::ReadFileBytes(saved);
  // Halving the bytes ends the JSON mid-document.
  text.resize(text.size() / 2);
  test::WriteFileBytes(dir.File("cut.json"), text);
  const test::TCliRun cut = test::RunCli(
      dir.Path(), "recover --from " + Quote(dir.File("cut.json")) + " --out " + Quote(dir.File("refused")) + log, true);
  EXPECT_EQ(cut.ExitCode, 1);
  EXPECT_NE(cut.Out.find("Error: The saved scan " + dir.File("cut.json") +
                         " cannot be opened: it ends early (the file was cut short).\n"),
            std::string::npos)
      << cut.Out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("refused")));

  // What chooses a scan has no place beside a saved one; without either there is nothing to recover.
  EXPECT_EQ(test::RunCli(dir.Path(), "recover --deep --from " + Quote(saved) + " --out " + Quote(dir.File("x")), true)
                .ExitCode,
            2);
  // Neither --from nor a SOURCE is given.
  EXPECT_EQ(test::RunCli(dir.Path(), "recover --out " + Quote(dir.File("x")), true).ExitCode, 2);
}

}  // namespace
}  // namespace vantrel
