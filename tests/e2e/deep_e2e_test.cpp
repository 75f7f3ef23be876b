// vantrel-cli --deep on a disk whose partition table was wiped: the volume is named, its files are
// listed with how they were found, and they come back with the manifest saying so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/test_support.h"
#include "e2e/cli_runner.h"

namespace vantrel {
namespace {

std::string Quote(const std::string& s) { return test::ShellQuote(s); }

TEST(CliDeep, SourcesScanAndRecoverALostPartition) {
  test::TTempDir dir;
  const std::string image = test::FixturePath("deep_lost_mbr.img");
  const test::TCliRun sources = test::RunCli(dir.Path(), "sources --deep " + Quote(image), false);
  EXPECT_EQ(sources.ExitCode, 0);
  EXPECT_EQ(sources.Out, "NTFS, 22 MiB at 1 MiB, label STICK \u2014 found by its boot sector; no partition entry\n");

  // A fast scan finds no file system at the start of the disk; the deep scan finds the volume.
  const test::TCliRun scan = test::RunCli(
      dir.Path(), "scan --deep --format json --log " + Quote(dir.File("log")) + " " + Quote(image), false);
  ASSERT_EQ(scan.ExitCode, 0) << scan.Out;
  const nlohmann::json results = nlohmann::json::parse(scan.Out);
  const nlohmann::json manifest =
      test::ReadJsonFile(test::FixtureSourcePath("deep/manifest.json"))["deep_lost_mbr.img"]["files"];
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
  for (const auto& entry : manifest)
    EXPECT_EQ(hashes.at(entry["listed_path"].get<std::string>()), entry["sha256"].get<std::string>());
  std::ifstream csv(dir.File("out/recovery-manifest.csv"));
  std::string header, line;
  std::getline(csv, header);
  EXPECT_TRUE(header.ends_with(",found_by")) << header;
  while (std::getline(csv, line)) EXPECT_TRUE(line.ends_with(",OK,mft")) << line;

  // Folders and Recycle Bins are not what a deep scan reads.
  EXPECT_EQ(test::RunCli(dir.Path(), "scan --deep --where folder --log " + Quote(dir.File("log")) + " " +
                                         Quote(dir.Path()),
                         false)
                .ExitCode,
            1);
}

}  // namespace
}  // namespace vantrel
