/*
 * Exercises writing the embedded engine files into a fresh folder per run and removing that folder
 * again. Each extraction makes a braced-name folder with mode 0700 inside recovery_embedded, under
 * a per-user private folder, writes every table entry there and holds a lock on the folder.
 * CleanupEmbeddedTools removes the folder, and a later extraction sweeps the folders of runs whose
 * lock is gone. The TToolSet fixture points TMPDIR at its own temp folder and unsets
 * XDG_RUNTIME_DIR, so every path lands there. Further tests cover tool path lookup,
 * single-resource writes, and symlinks or files found in the way.
 */
#include "tools/embedded_extract.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/private_temp.h"
#include "tools/process_runner.h"
#include "tools/command_line.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Returns the resolved path or the error text, so a test can compare either outcome with one
// string.
std::string ErrorOfResolve(const std::string& dir, const std::string& name) {
  try {
    return ResolveToolPath(dir, name);
  } catch (const TVantrelError& e) {
    return e.what();
  }
}

// Sets an environment variable for the life of the object; null unsets it.
class TEnvSetting {
 public:
  // Records whether the variable existed, and its old value, before changing it, so the destructor
  // can put back exactly that state, unsetting it when it was absent. Copies are deleted so the
  // restore happens only once.
  TEnvSetting(const char* name, const char* value) : FName(name) {
    const char* old = std::getenv(name);
    FHad = old != nullptr;
    if (FHad) FOld = old;
    Set(value);
  }
  ~TEnvSetting() { Set(FHad ? FOld.c_str() : nullptr); }
  TEnvSetting(const TEnvSetting&) = delete;
  TEnvSetting& operator=(const TEnvSetting&) = delete;
  // A null value unsets the variable; otherwise setenv overwrites any current value, since its
  // last argument is 1.
  void Set(const char* value) {
    if (value != nullptr) {
      setenv(FName.c_str(), value, 1);
    } else {
      unsetenv(FName.c_str());
    }
  }

 private:
  std::string FName;
  std::string FOld;
  bool FHad = false;
};

// Points $TMPDIR at a private folder for the test (with no $XDG_RUNTIME_DIR) and restores both afterwards.
class TToolSet : public ::testing::Test {
 protected:
  // The per-user folder used when XDG_RUNTIME_DIR is unset: "vantrel-" plus the effective uid,
  // inside the fixture's temp folder.
  std::string UserFolder() const { return Tmp.File("vantrel-" + std::to_string(geteuid())); }
  std::string Shared() const { return UserFolder() + "/recovery_embedded"; }
  // Sorted so the result can be compared with a literal vector. It throws when the shared folder
  // does not exist, as directory_iterator does.
  std::vector<std::string> SharedEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Shared())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first so the TMPDIR setting below can read its path during construction. Members are
  // destroyed in reverse order, so the environment is restored before the folder goes.
  test::TTempDir Tmp;
  TEnvSetting FTmpDir{"TMPDIR", Tmp.Path().c_str()};
  TEnvSetting FRuntimeDir{"XDG_RUNTIME_DIR", nullptr};
};

// The libtsk name carries a version, so only its prefix is checked; ils is the only optional
// entry.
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

// Two extractions in one process must get different folders, each a 38-character braced name
// directly inside Shared() with mode 0700 exactly. The 07777 mask also catches stray setuid,
// setgid or sticky bits.
TEST_F(TToolSet, TwoExtractionsUseTwoPrivateFoldersAndCleanUp) {
  std::string dirA, dirB;
  std::vector<TExtractedBinary> filesA, filesB;
  ExtractEmbeddedTools(dirA, filesA);
  ExtractEmbeddedTools(dirB, filesB);
  EXPECT_NE(dirA, dirB);
  for (const std::string& dir : {dirA, dirB}) {
    EXPECT_EQ(fs::path(dir).parent_path().string(), Shared());
    std::string guid = fs::path(dir).filename();
    EXPECT_EQ(fs::path(dir).parent_path().parent_path().string(), UserFolder());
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
    // The literal is split in two because the hex escape would otherwise also take in the E and F
    // that follow.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "\x7f" "ELF");
    struct stat st;
    ASSERT_EQ(stat(filesA[i].FullPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(ResolveToolPath(dirA, "fls"), dirA + "/fls");
  EXPECT_TRUE(ToolsFolderExists(dirA));

  // Cleaning up one run removes only its own folder. Once both runs are cleaned up, the shared
  // folder stays, but empty.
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

// The second entry names an absent resource, so extraction throws after fls was written. The
// folder and fls must both be gone, and the third entry is never reached.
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

// A missing optional resource still gets an entry, with an empty FullPath, so the list keeps the
// table's order. Resource names match without regard to case.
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

// Cleanup must get through a read-only tool and a nested read-only file it did not write.
// DeleteDirTree on empty text or on a path already gone does nothing and does not throw.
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

// A symlink inside the tree is removed as a link, and its target's content is kept. A symlink
// given as the tree itself is left alone as well.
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

// UserFolder is made with mode 0700 so it is accepted; Shared is then a symlink to another folder.
// Extraction must throw, write nothing into that folder and leave no tools folder. A plain file
// under Shared's name makes CreateUniqueToolsDir throw as well.
TEST_F(TToolSet, PlantedSymlinkIsNotFollowed) {
  test::TTempDir target;
  ASSERT_EQ(mkdir(UserFolder().c_str(), 0700), 0);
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

// A start removes the tools folders that no live run holds locked, and only those.
TEST_F(TToolSet, StartSweepsFoldersOfRunsThatAreGone) {
  // A live run in another process holds its lock until told to end.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    close(release[1]);  // a test that ends early ends this run too
    std::string dir;
    std::vector<TExtractedBinary> files;
    ExtractEmbeddedTools(dir, files);
    // Results are ignored: the byte only signals, and a failed read just lets the child carry on.
    [[maybe_unused]] ssize_t w = write(ready[1], "x", 1);
    char byte;
    [[maybe_unused]] ssize_t r = read(release[0], &byte, 1);
    CleanupEmbeddedTools(dir, files);
    // _exit ends the child at once, so the fixture's destructors, copied by fork, never run there.
    // They would otherwise remove the temp folder and restore the environment while the parent
    // still uses them.
    _exit(0);
  }
  close(release[0]);
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // Only the live child's folder exists at this point, so its name is the only entry.
  const std::string liveName = SharedEntries().at(0);
  // A real run that was killed: its folder stays behind, unlocked.
  pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    std::string dir;
    std::vector<TExtractedBinary> files;
    ExtractEmbeddedTools(dir, files);
    // SIGKILL gives the run no chance to clean up: its folder stays, and the lock goes with the
    // process.
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::vector<std::string> both = SharedEntries();
  ASSERT_EQ(both.size(), 2u);  // the killed run's start left the live one alone
  // Not a tools folder by its name, or one still being made: never touched.
  fs::create_directories(Shared() + "/notes");
  fs::create_directories(Shared() + "/.{00000000-0000-4000-8000-000000000000}");

  std::string dir;
  std::vector<TExtractedBinary> files;
  // This extraction removes the killed run's folder. It keeps its own folder, the live run's
  // folder (with fls still in it) and the two planted names.
  ExtractEmbeddedTools(dir, files);
  std::vector<std::string> expected = {".{00000000-0000-4000-8000-000000000000}", fs::path(dir).filename(), liveName,
                                       "notes"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SharedEntries(), expected);
  EXPECT_TRUE(fs::exists(Shared() + "/" + liveName + "/fls"));

  // Our own folder is locked while we run.
  int probe = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);

  // Released, the child cleans up its own folder and exits with 0. After our cleanup, only the two
  // planted names are left.
  ASSERT_EQ(write(release[1], "x", 1), 1);
  waitpid(live, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CleanupEmbeddedTools(dir, files);
  close(ready[0]);
  close(release[1]);
  EXPECT_EQ(SharedEntries(), (std::vector<std::string>{".{00000000-0000-4000-8000-000000000000}", "notes"}));
}

// The per-user folder: $XDG_RUNTIME_DIR when it is private and ours, else TMPDIR + "/vantrel-<uid>"; a
// name taken by anything else gets a fresh folder of ours instead and never stops the start.
TEST_F(TToolSet, PerUserFolderIsPrivateAndNeverBlocked) {
  // The runtime folder is used only while it has mode 0700. With mode 0755, or as a relative path,
  // the fallback UserFolder is used instead, and it is created with mode 0700.
  test::TTempDir runtime;
  chmod(runtime.Path().c_str(), 0700);
  FRuntimeDir.Set(runtime.Path().c_str());
  EXPECT_EQ(PrivateTempDir(), runtime.Path());
  chmod(runtime.Path().c_str(), 0755);  // open to others: not used
  EXPECT_EQ(PrivateTempDir(), UserFolder());
  FRuntimeDir.Set("relative/run");
  EXPECT_EQ(PrivateTempDir(), UserFolder());
  struct stat st;
  ASSERT_EQ(lstat(UserFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  FRuntimeDir.Set(nullptr);
  fs::remove_all(UserFolder());

  test::TTempDir target;
  test::WriteFileBytes(target.File("keep"), {'k'});
  struct TCase {
    const char* What;
    std::function<void()> Plant;
  };
  const bool root = geteuid() == 0;
  const TCase cases[] = {
      {"symlink", [&] { fs::create_directory_symlink(target.Path(), UserFolder()); }},
      {"file", [&] { test::WriteFileBytes(UserFolder(), {'x'}); }},
      {"folder open to others", [&] { fs::create_directory(UserFolder()); chmod(UserFolder().c_str(), 0777); }},
      {"another user's folder",
       [&] {
         fs::create_directory(UserFolder());
         chmod(UserFolder().c_str(), 0700);
         if (root) {
           ASSERT_EQ(chown(UserFolder().c_str(), 65534, 65534), 0);
         }
       }},
  };
  // Whatever is planted at UserFolder, extraction must still succeed in a fresh private folder
  // with mode 0700 owned by the effective uid. That folder is removed on cleanup, and the
  // symlink's target keeps its one file unchanged.
  for (const TCase& c : cases) {
    // Handing the folder to another uid needs chown, which only root may do.
    if (std::string(c.What) == "another user's folder" && !root) continue;  // chown needs root
    c.Plant();
    std::string dir;
    std::vector<TExtractedBinary> files;
    // The private folder is two levels above the run's folder: run folder, then recovery_embedded,
    // then the per-user folder.
    ASSERT_NO_THROW(ExtractEmbeddedTools(dir, files)) << c.What;
    std::string parent = fs::path(dir).parent_path().parent_path().string();
    EXPECT_TRUE(IsFreshPrivateTempDir(parent)) << c.What << ": " << dir;
    ASSERT_EQ(lstat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.What;
    EXPECT_EQ(st.st_uid, geteuid()) << c.What;
    EXPECT_TRUE(fs::exists(dir + "/fls")) << c.What;
    CleanupEmbeddedTools(dir, files);
    EXPECT_FALSE(fs::exists(parent)) << c.What;  // the stand-in goes with the run
    EXPECT_EQ(test::ReadFileBytes(target.File("keep")), std::vector<uint8_t>{'k'}) << c.What;
    EXPECT_EQ(std::distance(fs::directory_iterator(target.Path()), fs::directory_iterator()), 1) << c.What;
    fs::remove_all(UserFolder());
  }
}

// Resource names match without regard to case, missing parent folders are created, and a read-only
// file already at the path is rewritten with the same bytes. A path under a regular file fails
// with ENOTDIR in the message. A symlink at the path is refused, and the file it points to keeps
// its byte.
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

// A tool in the given folder wins; otherwise, or when the folder is empty text, the program's own
// folder is used. The pid in the name keeps concurrent test processes from sharing the file.
// ToolsFolderExists is false for empty text and for a regular file.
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
