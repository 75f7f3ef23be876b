// The tool route end to end on small images: the real fls written out of our resources, run with
// the scan driver's command line, its listing parsed, and folders resolved segment by segment.
#include <algorithm>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "scan/date_time.h"
#include "tools/embedded_extract.h"
#include "tools/process_runner.h"
#include "tools/command_line.h"
#include "tools/fls_parser.h"
#include "tools/folder_resolve.h"

namespace vantrel {
namespace {

struct TImage {
  const char* Name;
  const char* Manifest;
};

class TToolRoute : public ::testing::TestWithParam<TImage> {
 protected:
  static void SetUpTestSuite() { ExtractEmbeddedTools(FToolsDir, FExtracted); }
  static void TearDownTestSuite() { CleanupEmbeddedTools(FToolsDir, FExtracted); }

  std::string Source() const { return test::FixturePath(GetParam().Name); }
  nlohmann::json Manifest() const { return test::ReadJsonFile(test::FixtureSourcePath(GetParam().Manifest)); }
  std::string ScanCommand(const std::string& startInode = "") const {
    // As the scan driver builds it; fls recognises these file systems without a switch.
    const std::string fsSwitch;
    const std::string imgSwitch;
    std::string command = QuoteCommandArg(ResolveToolPath(FToolsDir, "fls")) + fsSwitch + imgSwitch +
                          " -r -p -m / -d " + QuoteCommandArg(Source());
    if (!startInode.empty()) command += " " + startInode;
    return command;
  }
  std::string FolderInode(const std::string& path) const {
    const nlohmann::json manifest = Manifest();
    for (const auto& folder : manifest["folders"]) {
      if (folder["path"] == path) return folder["inode"];
    }
    return "";
  }

  static std::string FToolsDir;
  static std::vector<TExtractedBinary> FExtracted;
  TTSKRunner Runner;
};

std::string TToolRoute::FToolsDir;
std::vector<TExtractedBinary> TToolRoute::FExtracted;

TEST_P(TToolRoute, WholeVolumeScanFindsTheDeletedFiles) {
  std::vector<TFoundFile> found;
  ParseFlsOutput(Runner.RunCaptureText(ScanCommand()), "", swDiskImage, {"*.*"}, found);

  const nlohmann::json manifest = Manifest();
  using TRow = std::tuple<std::string, std::string, int64_t>;
  std::set<TRow> expected;
  for (const auto& file : manifest["files"]) {
    if (file["state"] != "deleted") continue;
    std::string listed = file["listed_path"];
    expected.insert({listed, file["inode"], file["size"]});
  }
  std::set<TRow> actual;
  for (const TFoundFile& f : found) {
    actual.insert({f.FullPath, f.Inode, f.SizeBytes});
    EXPECT_TRUE(f.HasModDate) << f.FullPath;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(found.size(), expected.size());

  for (const auto& file : manifest["files"]) {
    if (file["path"] != "Docs/Old/budget.xlsx") continue;
    auto it = std::find_if(found.begin(), found.end(), [](const TFoundFile& f) { return f.FullPath == "/Docs/Old/budget.xlsx"; });
    ASSERT_NE(it, found.end());
    EXPECT_DOUBLE_EQ(it->ModDateUtc, UtcToLocal(UnixToDateTime(file["mtime"].get<int64_t>())));
  }
}

TEST_P(TToolRoute, FolderScanStartsAtTheResolvedFolder) {
  std::vector<std::string> log;
  std::string inode = ResolveFolderInode(Runner, FToolsDir, "", "", [&](const std::string& line) { log.push_back(line); },
                                         Source(), "/pictures/USERS/Bob/");
  EXPECT_EQ(inode, FolderInode("Pictures/Users/Bob"));
  std::string fls = QuoteCommandArg(FToolsDir + "/fls");
  std::string src = QuoteCommandArg(Source());
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Resolving path inode: step 1/3 (pictures) ...",
                     "> " + fls + " -p -m / " + src,
                     "Resolving path inode: step 2/3 (USERS) ...",
                     "> " + fls + " -p -m / " + src + " " + FolderInode("Pictures"),
                     "Resolving path inode: step 3/3 (Bob) ...",
                     "> " + fls + " -p -m / " + src + " " + FolderInode("Pictures/Users"),
                 }));

  std::vector<TFoundFile> found;
  ParseFlsOutput(Runner.RunCaptureText(ScanCommand(inode)), "", swFolder, {"*.*"}, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FullPath.substr(found[0].FullPath.size() - 5), "o.jpg");  // "_hoto.jpg" on FAT
  EXPECT_EQ(found[0].SizeBytes, 2500);
}

TEST_P(TToolRoute, UnknownFolderEndsTheResolution) {
  std::vector<std::string> log;
  try {
    ResolveFolderInode(Runner, FToolsDir, "", "", [&](const std::string& line) { log.push_back(line); }, Source(),
                       "/Docs/Missing");
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot resolve folder path segment \"Missing\" under \"/Docs/Missing\".");
  }
  EXPECT_EQ(log.size(), 4u);
}

TEST_P(TToolRoute, UnreadableSourceReportsTheFirstSegment) {
  try {
    ResolveFolderInode(Runner, FToolsDir, "", "", [](const std::string&) {}, "/nonexistent/image.img", "/Docs");
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot resolve folder path segment \"Docs\" under \"/Docs\".");
  }
}

// A quick-formatted card: the new root folder names nothing, and every file fls still finds lies
// under "$OrphanFiles". They are deleted files, listed under "Lost files" with the path fls knows.
TEST(ToolRouteFormattedCard, OrphansAreListedAsLostFiles) {
  std::string toolsDir;
  std::vector<TExtractedBinary> extracted;
  ExtractEmbeddedTools(toolsDir, extracted);
  TTSKRunner runner;
  const std::string command = QuoteCommandArg(ResolveToolPath(toolsDir, "fls")) + " -r -p -m / -d " +
                              QuoteCommandArg(test::FixturePath("tools_exfat_formatted.img"));
  std::vector<TFoundFile> found;
  ParseFlsOutput(runner.RunCaptureText(command), "", swDiskImage, {"*"}, found);
  CleanupEmbeddedTools(toolsDir, extracted);

  using TRow = std::tuple<std::string, std::string, int64_t>;
  std::set<TRow> expected;
  const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath("tools/exfat_formatted/manifest.json"));
  for (const auto& file : manifest["files"]) {
    if (!file.contains("orphan_path")) continue;
    const std::string orphan = file["orphan_path"];
    expected.insert({"/Lost files" + orphan.substr(orphan.find('/', 1)), file["inode"], file["size"]});
  }
  std::set<TRow> actual;
  for (const TFoundFile& f : found) actual.insert({f.FullPath, f.Inode, f.SizeBytes});
  EXPECT_EQ(expected.size(), 8u);
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(actual.count({"/Lost files/README", "525", 300}));  // no dot, yet a file by its mode
}

INSTANTIATE_TEST_SUITE_P(Images, TToolRoute,
                         ::testing::Values(TImage{"tools_exfat.img", "tools/exfat/manifest.json"},
                                           TImage{"tools_fat16.img", "tools/fat16/manifest.json"},
                                           TImage{"tools_ext4.img", "tools/ext4/manifest.json"}),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           return name.substr(6, name.size() - 10);
                         });

}  // namespace
}  // namespace vantrel
