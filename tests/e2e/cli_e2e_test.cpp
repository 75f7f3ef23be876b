// vantrel-cli against the fixture images, with the real reader child, as a user would run it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "common/test_support.h"
#include "e2e/cli_runner.h"
#include "recovery/file_recovery.h"
#include "vantrel_config.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::FixtureSourcePath;
using test::TTempDir;

using TRun = test::TCliRun;

std::string Quote(const std::string& s) { return test::ShellQuote(s); }

TRun RunCli(const std::string& tmpDir, const std::string& args) { return test::RunCli(tmpDir, args, false); }

std::string Rooted(std::string path) { return path.empty() || path[0] != '/' ? "/" + path : path; }

struct TRecoverCase {
  const char* Image;
  const char* Manifest;
};

class CliRecover : public ::testing::TestWithParam<TRecoverCase> {};

TEST_P(CliRecover, EveryListedDeletedFileComesBackByteIdentical) {
  const TRecoverCase& c = GetParam();
  TTempDir dir;
  const std::string image = FixturePath(c.Image);
  const std::string before = test::Sha256OfFile(image);
  auto manifest = test::ReadJsonFile(FixtureSourcePath(c.Manifest));
  if (!manifest.contains("files")) manifest = manifest[c.Image];  // one manifest for several images

  TRun scan = RunCli(dir.Path(), "scan --format json --log " + Quote(dir.File("log")) + " " + Quote(image));
  ASSERT_EQ(scan.ExitCode, 0);
  auto listed = nlohmann::json::parse(scan.Out);
  ASSERT_FALSE(listed.empty());

  TRun recover = RunCli(dir.Path(), "recover --out " + Quote(dir.File("out")) + " --log " + Quote(dir.File("log")) +
                                        " " + Quote(image));
  // Only a file whose clusters now belong to another may fail (it comes back short, kept as
  // .partial); one graded Overwritten is left out, and every file with reused clusters that is
  // written counts as damaged.
  int reusedListed = 0;
  int overwrittenListed = 0;
  for (const auto& entry : listed) {
    const std::string condition = entry["condition"];
    if (condition.rfind("Overwritten", 0) == 0) ++overwrittenListed;
    else if (condition.find("reused") != std::string::npos) ++reusedListed;
  }
  const test::TRecoverySummary summary = test::ParseRecoverySummary(recover.Out);
  ASSERT_GE(summary.Recovered, 0) << recover.Out;
  EXPECT_LE(summary.Failed, reusedListed) << recover.Out;
  EXPECT_EQ(summary.Overwritten, overwrittenListed) << recover.Out;
  EXPECT_EQ(summary.Recovered + summary.Overwritten + summary.NoData + summary.Failed, static_cast<int>(listed.size()))
      << recover.Out;
  EXPECT_EQ(summary.Damaged, reusedListed - summary.Failed) << recover.Out;
  EXPECT_EQ(recover.ExitCode, summary.Failed == 0 ? 0 : 1) << recover.Out;

  int compared = 0;
  for (const auto& entry : listed) {
    const std::string path = entry["path"];
    const std::string written = dir.File("out/" + RecoveryRelativePath(path));
    for (const auto& file : manifest["files"]) {
      if (Rooted(file["path"]) != Rooted(path) || file["state"] != "deleted") continue;
      bool reused = file.contains("notes") && file["notes"].value("reused", false);
      if (reused) {
        // What comes back is what the forensic tool gives for the record, and the list said so.
        const std::string condition = entry["condition"];
        EXPECT_TRUE(condition.find("reused") != std::string::npos || condition.rfind("Overwritten", 0) == 0) << condition;
        continue;
      }
      ASSERT_TRUE(std::filesystem::exists(written)) << path;
      EXPECT_EQ(test::Sha256OfFile(written), file["sha256"]) << path;
      ++compared;
    }
  }
  EXPECT_GE(compared, 3);
  EXPECT_EQ(test::Sha256OfFile(image), before) << "the source changed";
}

// ntfs_c128k.img and ntfs_c2m.img have clusters The Sleuth Kit refuses: their files come from
// their run lists.
INSTANTIATE_TEST_SUITE_P(Fixtures, CliRecover,
                         ::testing::Values(TRecoverCase{"ntfs_main.img", "ntfs/manifest.json"},
                                           TRecoverCase{"ntfs_4kn.img", "ntfs/real_manifest.json"},
                                           TRecoverCase{"ntfs_c512.img", "ntfs/real_manifest.json"},
                                           TRecoverCase{"ntfs_c128k.img", "ntfs/real_manifest.json"},
                                           TRecoverCase{"ntfs_c2m.img", "ntfs/real_manifest.json"},
                                           TRecoverCase{"ntfs_fragmented.img", "ntfs/real_manifest.json"},
                                           TRecoverCase{"fat32_main.img", "fat32/manifest.json"},
                                           TRecoverCase{"fat32_lost.img", "fat32/lost_manifest.json"},
                                           TRecoverCase{"tools_exfat.img", "tools/exfat/manifest.json"}),
                         [](const auto& instance) {
                           std::string name = instance.param.Image;
                           return name.substr(0, name.find('.'));
                         });

// Deleted files listed through the reader child are graded by their content, in a fast and a deep
// scan alike; in a deep scan a carved copy of one is that file, not a second result.
TEST(Cli, ListedFilesAreGradedByTheirContent) {
  TTempDir dir;
  const std::string image = FixturePath("exfat_checked.img");
  const nlohmann::json manifest = test::ReadJsonFile(FixtureSourcePath("tools/exfat_checked/manifest.json"))["files"];
  for (const std::string& mode : {std::string(), std::string("--deep ")}) {
    const TRun scan = RunCli(dir.Path(), "scan " + mode + "--format json --log " + Quote(dir.File("log")) + " " + Quote(image));
    ASSERT_EQ(scan.ExitCode, 0) << mode << scan.Out;
    const nlohmann::json results = nlohmann::json::parse(scan.Out);
    for (const auto& file : manifest) {
      const auto found = std::find_if(results.begin(), results.end(),
                                      [&](const nlohmann::json& r) { return Rooted(r["path"]) == file["path"]; });
      ASSERT_NE(found, results.end()) << mode << file["path"];
      EXPECT_EQ((*found)["condition"], file["condition"]) << mode << file["path"];
      EXPECT_EQ((*found)["size"], file["size"]) << mode << file["path"];
    }
    EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](const nlohmann::json& r) { return r["found_by"] == "carved"; }))
        << mode << scan.Out;
  }
  const TRun recover = RunCli(dir.Path(), "recover --select '*intact.png' --out " + Quote(dir.File("out")) + " --log " +
                                              Quote(dir.File("log")) + " " + Quote(image));
  ASSERT_EQ(recover.ExitCode, 0) << recover.Out;
  EXPECT_EQ(test::RecoveredFileHashes(dir.File("out")),
            (std::map<std::string, std::string>{{"intact.png", manifest[0]["sha256"]}}));
}

// A quick-formatted card: the files The Sleuth Kit still finds are deleted files whose folder is
// gone; they come back below "Lost files", byte for byte, in the folders it still knows.
TEST(Cli, FilesOfAQuickFormattedCardComeBackAsLostFiles) {
  TTempDir dir;
  const std::string image = FixturePath("tools_exfat_formatted.img");
  TRun recover = RunCli(dir.Path(), "recover --masks '*' --out " + Quote(dir.File("out")) + " --log " +
                                        Quote(dir.File("log")) + " " + Quote(image));
  ASSERT_EQ(recover.ExitCode, 0) << recover.Out;
  std::map<std::string, std::string> expected;
  const nlohmann::json manifest = test::ReadJsonFile(FixtureSourcePath("tools/exfat_formatted/manifest.json"));
  for (const auto& file : manifest["files"]) {
    if (!file.contains("orphan_path")) continue;
    const std::string orphan = file["orphan_path"];
    expected["Lost files" + orphan.substr(orphan.find('/', 1))] = file["sha256"];
  }
  EXPECT_EQ(test::RecoveredFileHashes(dir.File("out")), expected);
}

// exFAT keeps a time's odd second in the File entry's 10 ms increment, which the library that lists
// the volume drops when it is exactly 100. A deleted file written on an odd second is listed and
// recovered with that second, as the exFAT driver reads it.
TEST(Cli, AnExfatFileKeepsItsOddSecond) {
  TTempDir dir;
  const std::string image = FixturePath("exfat_times.img");
  const TRun scan =
      RunCli(dir.Path(), "scan --format json --masks '*' --log " + Quote(dir.File("log")) + " " + Quote(image));
  ASSERT_EQ(scan.ExitCode, 0) << scan.Out;
  const TRun recover = RunCli(dir.Path(), "recover --masks '*' --out " + Quote(dir.File("out")) + " --log " +
                                              Quote(dir.File("log")) + " " + Quote(image));
  ASSERT_EQ(recover.ExitCode, 0) << recover.Out;
  const nlohmann::json listed = nlohmann::json::parse(scan.Out);
  const nlohmann::json manifest = test::ReadJsonFile(FixtureSourcePath("tools/exfat_times/manifest.json"));
  int deleted = 0;
  for (const auto& file : manifest["files"]) {
    if (file["state"] != "deleted") continue;
    ++deleted;
    const std::string path = file["path"];
    const time_t mtime = file["mtime"].get<int64_t>();
    ASSERT_EQ(mtime % 2, 1) << path;
    std::tm parts{};
    gmtime_r(&mtime, &parts);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const auto it =
        std::find_if(listed.begin(), listed.end(), [&](const nlohmann::json& r) { return r["path"] == "/" + path; });
    ASSERT_NE(it, listed.end()) << path;
    EXPECT_EQ((*it)["modified"], iso) << path;
    struct stat info {};
    ASSERT_EQ(stat(dir.File("out/" + path).c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mtim.tv_sec, mtime) << path;
    EXPECT_EQ(info.st_mtim.tv_nsec, 0) << path;
  }
  EXPECT_EQ(deleted, 1);
}

TEST(Cli, SelectRecoversOnlyMatchingResultsAndFailuresSetTheExitCode) {
  TTempDir dir;
  const std::string image = FixturePath("ntfs_main.img");
  TRun run = RunCli(dir.Path(), "recover --out " + Quote(dir.File("out")) + " --select '*.txt' --log " +
                                    Quote(dir.File("log")) + " " + Quote(image));
  ASSERT_EQ(run.ExitCode, 0);
  for (const auto& [path, hash] : test::RecoveredFileHashes(dir.File("out")))
    EXPECT_EQ(std::filesystem::path(path).extension(), ".txt") << path;

  // An output folder that cannot be made: said once, nothing attempted, the exit code says so.
  test::WriteFileBytes(dir.File("blocker"), {1});
  TRun failed = RunCli(dir.Path(), "recover --out " + Quote(dir.File("blocker/out")) + " --log " +
                                       Quote(dir.File("log")) + " " + Quote(image));
  EXPECT_EQ(failed.ExitCode, 1);
  EXPECT_NE(failed.Out.find("Recovery failed.\nThe output folder " + dir.File("blocker/out") +
                            " cannot be created: Not a directory\n"),
            std::string::npos)
      << failed.Out;
  EXPECT_EQ(failed.Out.find("RECOVER ERROR: "), std::string::npos) << failed.Out;
  EXPECT_EQ(failed.Out.find("Recovering: "), std::string::npos) << failed.Out;
}

// Nothing is unpacked and run from the temporary folder: with it on a noexec file system, as on
// hardened hosts, an exFAT volume is still listed and recovered.
TEST(Cli, ScanAndRecoveryWorkWithANoexecTemporaryFolder) {
  TTempDir dir;
  const std::string tmp = dir.File("tmp");
  std::filesystem::create_directory(tmp);
  if (geteuid() != 0 || mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=4m") != 0)
    GTEST_SKIP() << "mounting a noexec tmpfs needs root";
  const std::string image = FixturePath("tools_exfat.img");
  const TRun scan = test::RunCli(tmp, "scan --log " + Quote(dir.File("log")) + " " + Quote(image), true);
  const TRun recover = test::RunCli(
      tmp, "recover --out " + Quote(dir.File("out")) + " --log " + Quote(dir.File("log")) + " " + Quote(image), true);
  umount2(tmp.c_str(), MNT_DETACH);
  EXPECT_EQ(scan.ExitCode, 0) << scan.Out;
  EXPECT_NE(scan.Out.find("/Docs/Old/budget.xlsx"), std::string::npos) << scan.Out;
  EXPECT_EQ(recover.ExitCode, 0) << recover.Out;
  const test::TRecoverySummary summary = test::ParseRecoverySummary(recover.Out);
  EXPECT_GT(summary.Recovered, 0) << recover.Out;
  EXPECT_EQ(summary.Failed, 0) << recover.Out;
}

// The program carries no other program: one ELF image in the file, its own.
TEST(Cli, TheProgramHoldsOneElfImage) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(VANTREL_CLI);
  const std::string magic = "\x7f" "ELF";
  size_t count = 0;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), magic.begin(), magic.end())) != bytes.end(); ++at)
    ++count;
  EXPECT_EQ(count, 1u);
}

TEST(Cli, BadUsageAndMissingSourcesHaveTheirExitCodes) {
  TTempDir dir;
  EXPECT_EQ(RunCli(dir.Path(), "scan").ExitCode, 2);
  EXPECT_EQ(RunCli(dir.Path(), "scan --format xml x.img").ExitCode, 2);
  EXPECT_EQ(RunCli(dir.Path(), "scan --log " + Quote(dir.File("log")) + " " + Quote(dir.File("none.img"))).ExitCode, 1);
}

// The version, the manual page's options and the shell completion all come from the program itself.
TEST(Cli, VersionManualAndCompletionComeFromTheOptionTable) {
  TTempDir dir;
  const TRun version = RunCli(dir.Path(), "--version");
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, std::string("vantrel-cli ") + VANTREL_VERSION_TEXT + "\n");

  const TRun man = RunCli(dir.Path(), "--help-man");
  ASSERT_EQ(man.ExitCode, 0);
  for (const char* item : {"\\fBscan\\fR [\\fIoptions\\fR] \\fISOURCE\\fR",
                           "\\fBrecover\\fR [\\fIoptions\\fR] \\fB\\-\\-out\\fR \\fIDIR\\fR [\\fISOURCE\\fR]",
                           "\\fBsources\\fR [\\fIoptions\\fR] [\\fISOURCE\\fR]", ".\\\" -- options --\n",
                           ".SS \"recover\"\n", "\\fB\\-\\-where\\fR \\fIWHERE\\fR\n",
                           "\\fB\\-\\-select\\fR \\fIGLOB\\fR\n", "\\fB\\-\\-version\\fR\n"})
    EXPECT_NE(man.Out.find(item), std::string::npos) << item;
  EXPECT_EQ(man.Out.find("help\\-man"), std::string::npos);

  const TRun completion = RunCli(dir.Path(), "--help-bash-completion");
  ASSERT_EQ(completion.ExitCode, 0);
  std::filesystem::create_directory(dir.File("folder"));
  test::WriteFileBytes(dir.File("completion"), std::vector<uint8_t>(completion.Out.begin(), completion.Out.end()));
  struct TCase {
    std::string Words;  // the command line up to the word being completed
    std::string Expected;
  };
  const TCase cases[] = {
      {"vantrel-cli ''", "scan recover sources --help --version"},
      {"vantrel-cli scan --whe", "--where"},
      {"vantrel-cli scan --where ''", "disk image folder recycle-bin"},
      {"vantrel-cli scan --verbose --format j", "json"},
      {"vantrel-cli recover --sel", "--select"},
      {"vantrel-cli recover --out " + Quote(dir.File("fo")), dir.File("folder")},
      {"vantrel-cli scan " + Quote(dir.File("comp")), dir.File("completion")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Words);
    const std::string script = "source " + Quote(dir.File("completion")) + "; COMP_WORDS=(" + c.Words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vantrel_cli; echo \"${COMPREPLY[*]}\"";
    test::WriteFileBytes(dir.File("case.sh"), std::vector<uint8_t>(script.begin(), script.end()));
    FILE* pipe = popen(("bash " + Quote(dir.File("case.sh")) + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, c.Expected + "\n");
  }
}

}  // namespace
}  // namespace vantrel
