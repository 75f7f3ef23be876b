#include "tools/UEmbeddedExtract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "tools/UTSKRunner.h"
#include "tools/command_line.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string ErrorOfResolve(const std::string& dir, const std::string& name) {
  try {
    return ResolveToolPath(dir, name);
  } catch (const TVantrelError& e) {
    return e.what();
  }
}

// Points $TMPDIR at a private folder for the test and restores it afterwards.
class TToolSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) FOldTmp = old;
    FHadTmp = old != nullptr;
    setenv("TMPDIR", Tmp.Path().c_str(), 1);
  }
  void TearDown() override {
    if (FHadTmp) {
      setenv("TMPDIR", FOldTmp.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  std::string Shared() const { return Tmp.File("recovery_embedded"); }
  std::vector<std::string> SharedEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Shared())) names.push_back(entry.path().filename());
    return names;
  }

  test::TTempDir Tmp;

 private:
  std::string FOldTmp;
  bool FHadTmp = false;
};

TEST_F(TToolSet, TableOrder) {
  ASSERT_EQ(EmbeddedTools.size(), 5u);
  EXPECT_STREQ(EmbeddedTools[0].FileName, "fls");
  EXPECT_STREQ(EmbeddedTools[1].FileName, "icat");
  EXPECT_EQ(std::string(EmbeddedTools[2].FileName).rfind("libtsk.so.", 0), 0u);
  EXPECT_STREQ(EmbeddedTools[3].FileName, "ils");
  EXPECT_TRUE(EmbeddedTools[3].Optional);
  EXPECT_STREQ(EmbeddedTools[4].FileName, "vantrel-reader");
  for (size_t i : {0, 1, 2, 4}) EXPECT_FALSE(EmbeddedTools[i].Optional);
}

TEST_F(TToolSet, TwoExtractionsUseTwoPrivateFoldersAndCleanUp) {
  std::string dirA, dirB;
  std::vector<TExtractedBinary> filesA, filesB;
  ExtractEmbeddedTools(dirA, filesA);
  ExtractEmbeddedTools(dirB, filesB);
  EXPECT_NE(dirA, dirB);
  for (const std::string& dir : {dirA, dirB}) {
    EXPECT_EQ(fs::path(dir).parent_path().string(), Shared());
    std::string guid = fs::path(dir).filename();
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  ASSERT_EQ(filesA.size(), EmbeddedTools.size());
  for (size_t i = 0; i < filesA.size(); ++i) {
    EXPECT_EQ(filesA[i].FileName, EmbeddedTools[i].FileName);
    EXPECT_EQ(filesA[i].FullPath, dirA + "/" + filesA[i].FileName);
    auto bytes = test::ReadFileBytes(filesA[i].FullPath);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "\x7f" "ELF");
    struct stat st;
    ASSERT_EQ(stat(filesA[i].FullPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(ResolveToolPath(dirA, "fls"), dirA + "/fls");
  EXPECT_TRUE(ToolsFolderExists(dirA));

  CleanupEmbeddedTools(dirA, filesA);
  EXPECT_FALSE(ToolsFolderExists(dirA));
  EXPECT_EQ(SharedEntries(), std::vector<std::string>{fs::path(dirB).filename()});  // the other run is untouched
  CleanupEmbeddedTools(dirB, filesB);
  EXPECT_TRUE(fs::is_directory(Shared()));
  EXPECT_TRUE(SharedEntries().empty());
}

TEST_F(TToolSet, ExtractedToolRunsWithItsOwnLibrary) {
  std::string dir;
  std::vector<TExtractedBinary> files;
  ExtractEmbeddedTools(dir, files);
  TTSKRunner runner;
  EXPECT_NE(runner.RunCaptureText(QuoteCommandArg(ResolveToolPath(dir, "fls")) + " -V").find("The Sleuth Kit ver"),
            std::string::npos);
  // The dynamic loader's trace shows the libtsk written next to fls being loaded.
  setenv("LD_DEBUG", "libs", 1);
  std::string trace = runner.RunCaptureText(QuoteCommandArg(dir + "/fls") + " -V");
  unsetenv("LD_DEBUG");
  EXPECT_NE(trace.find("calling init: " + dir + "/" + EmbeddedTools[2].FileName), std::string::npos) << trace;
  CleanupEmbeddedTools(dir, files);
}

TEST_F(TToolSet, FailedRequiredResourceRemovesWhatWasWritten) {
  const TEmbeddedTool table[] = {
      {"Resource_1", "fls", false},
      {"Resource_99", "icat", false},
      {"Resource_2", "never", false},
  };
  std::string dir;
  std::vector<TExtractedBinary> files;
  try {
    ExtractEmbeddedTools(dir, files, table);
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Resource Resource_99 not found");
  }
  EXPECT_FALSE(dir.empty());  // set before the first write, kept after the failure
  EXPECT_FALSE(ToolsFolderExists(dir));
  EXPECT_TRUE(SharedEntries().empty());
}

TEST_F(TToolSet, MissingOptionalResourceIsSkipped) {
  const TEmbeddedTool table[] = {
      {"resource_1", "fls", false},  // names are found without regard to case
      {"Resource_98", "ils", true},
      {"Resource_2", "icat", false},
  };
  std::string dir;
  std::vector<TExtractedBinary> files;
  ExtractEmbeddedTools(dir, files, table);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].ResourceName, "Resource_98");
  EXPECT_EQ(files[1].FileName, "ils");
  EXPECT_EQ(files[1].FullPath, "");
  EXPECT_TRUE(fs::exists(files[2].FullPath));
  EXPECT_EQ(ErrorOfResolve(dir, "ils"), "Required engine file not found: ils");
  CleanupEmbeddedTools(dir, files);
  EXPECT_TRUE(SharedEntries().empty());
}

TEST_F(TToolSet, ReadOnlyFilesAndStrayContentAreRemoved) {
  std::string dir;
  std::vector<TExtractedBinary> files;
  ExtractEmbeddedTools(dir, files);
  chmod(files[0].FullPath.c_str(), 0400);
  fs::create_directories(dir + "/extra/deeper");
  test::WriteFileBytes(dir + "/extra/deeper/left.txt", {'x'});
  chmod((dir + "/extra/deeper/left.txt").c_str(), 0400);
  CleanupEmbeddedTools(dir, files);
  EXPECT_FALSE(fs::exists(dir));
  DeleteDirTree("");
  DeleteDirTree(dir);  // gone already: nothing happens
}

TEST_F(TToolSet, DeleteDirTreeDoesNotFollowSymlinks) {
  test::TTempDir outside;
  test::WriteFileBytes(outside.File("keep.txt"), {'k'});
  fs::create_directories(Tmp.File("tree"));
  fs::create_directory_symlink(outside.Path(), Tmp.File("tree/link"));
  DeleteDirTree(Tmp.File("tree"));
  EXPECT_FALSE(fs::exists(Tmp.File("tree")));
  EXPECT_TRUE(fs::exists(outside.File("keep.txt")));
  fs::create_directory_symlink(outside.Path(), Tmp.File("alias"));
  DeleteDirTree(Tmp.File("alias"));  // a symlink is not a folder of ours
  EXPECT_TRUE(fs::exists(outside.File("keep.txt")));
}

TEST_F(TToolSet, PlantedSymlinkIsNotFollowed) {
  test::TTempDir target;
  fs::create_directory_symlink(target.Path(), Shared());
  std::string dir;
  std::vector<TExtractedBinary> files;
  EXPECT_THROW(ExtractEmbeddedTools(dir, files), TVantrelError);
  EXPECT_TRUE(fs::is_empty(target.Path()));
  EXPECT_FALSE(ToolsFolderExists(dir));

  fs::remove(Shared());
  test::WriteFileBytes(Shared(), {'x'});  // a file in the way is refused too
  EXPECT_THROW(CreateUniqueToolsDir("recovery_embedded"), TVantrelError);
}

TEST_F(TToolSet, ExtractResourceToFile) {
  std::string path = Tmp.File("made/on/demand/fls");
  ExtractResourceToFile("RESOURCE_1", path);
  auto first = test::ReadFileBytes(path);
  chmod(path.c_str(), 0444);
  test::WriteFileBytes(Tmp.File("short"), {'a'});
  ExtractResourceToFile("Resource_1", path);  // an existing file is truncated and rewritten
  EXPECT_EQ(test::ReadFileBytes(path), first);
  try {
    ExtractResourceToFile("Resource_1", Tmp.File("short/x"));
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + Tmp.File("short/x") + "\". " + ErrnoText(ENOTDIR));
  }
  fs::create_symlink(Tmp.File("short"), Tmp.File("planted"));
  EXPECT_THROW(ExtractResourceToFile("Resource_1", Tmp.File("planted")), TVantrelError);
  EXPECT_EQ(test::ReadFileBytes(Tmp.File("short")), std::vector<uint8_t>{'a'});
}

TEST_F(TToolSet, ResolveToolPathFallsBackToTheProgramFolder) {
  const std::string name = "vantrel-test-tool-" + std::to_string(getpid());
  const std::string beside = ProgramDir() + "/" + name;
  test::WriteFileBytes(beside, {'x'});
  EXPECT_EQ(ResolveToolPath(Tmp.Path(), name), beside);
  EXPECT_EQ(ResolveToolPath("", name), beside);
  test::WriteFileBytes(Tmp.File(name), {'y'});
  EXPECT_EQ(ResolveToolPath(Tmp.Path(), name), Tmp.File(name));
  fs::remove(beside);
  EXPECT_FALSE(ToolsFolderExists(""));
  EXPECT_FALSE(ToolsFolderExists(Tmp.File(name)));
}

}  // namespace
}  // namespace vantrel
