#include "tools/folder_resolve.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "tools/command_line.h"

namespace vantrel {
namespace {

TEST(FolderResolve, SplitFolderPath) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"/", {}},
      {"\\", {}},
      {"/Users/Bob", {"Users", "Bob"}},
      {"/Users//Bob/", {"Users", "Bob"}},
      {"Users\\ Bob \\x", {"Users", "Bob", "x"}},
      {"//$Recycle.Bin", {"$Recycle.Bin"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SplitFolderPath(in), out) << in;
}

TEST(FolderResolve, LastPathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {" /a/b ", "b"}, {"/a/b//", "b"}, {"/", "/"}, {"//", "/"}, {"a\\b", "b"},
      {"/x/name:stream", "stream"}, {"Bob", "Bob"}, {"/Users/Bob (deleted)", "Bob (deleted)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LastPathSegment(in), out) << in;
}

TEST(FolderResolve, DirListCommand) {
  EXPECT_EQ(BuildFlsDirListCommand("/tmp/t d/fls", " -f fat", "", "/dev/sdb1", ""),
            "\"/tmp/t d/fls\" -f fat -p -m / \"/dev/sdb1\"");
  EXPECT_EQ(BuildFlsDirListCommand("/t/fls", "", " -i raw", "/img \"x\".img", "  12-144-1 "),
            "\"/t/fls\" -i raw -p -m / \"/img \\\"x\\\".img\" 12-144-1");
}

// A stand-in for fls in a tools folder: prints the listing file named after the directory inode it
// is asked for ("root" without one) and counts its runs.
class TFakeFls : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileBytes(Dir.File("fls"), Bytes("#!/bin/sh\n"
                                                "dir=$(dirname \"$0\")\n"
                                                "echo \"$#\" >> \"$dir/calls\"\n"
                                                "for a; do last=$a; done\n"
                                                "if [ \"$last\" = /dev/sdz1 ]; then last=root; fi\n"
                                                "cat \"$dir/$last.txt\"\n"));
    chmod(Dir.File("fls").c_str(), 0700);
    Listing("root",
            "0|/MYVOL (Volume Label Entry)|3|r/rrwxrwxrwx|0|0|0|0|0|0|0\r\n"
            "Some tool message\r\n"
            "0|/Users.txt|4|r/rrwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/Users|10|d/drwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/$Recycle.Bin|20|d/drwxrwxrwx|0|0|0|0|0|0|0\n");
    Listing("10",
            "0|/Users/Bob (deleted)|11|d/drwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/Users/Gone (deleted)|15|d/drwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/Users/Bob|12|d/drwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/Users/Bob|13|d/drwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/Users/notes|14-1-2|r/rrwxrwxrwx|0|0|0|0|0|0|0\n"
            "0|/Users/report.txt|16|r/rrwxrwxrwx|0|0|0|0|0|0|0\n");
  }
  static std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
  void Listing(const std::string& inode, const std::string& text) { test::WriteFileBytes(Dir.File(inode + ".txt"), Bytes(text)); }
  std::string Resolve(const std::string& folder) {
    return ResolveFolderInode(Runner, Dir.Path(), " -f fat", "", [this](const std::string& line) { Log.push_back(line); },
                              "/dev/sdz1", folder);
  }
  int Runs() {
    if (!std::filesystem::exists(Dir.File("calls"))) return 0;
    auto bytes = test::ReadFileBytes(Dir.File("calls"));
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  }

  test::TTempDir Dir;
  TTSKRunner Runner;
  std::vector<std::string> Log;
};

TEST_F(TFakeFls, ResolvesSegmentBySegmentAndLogsEachRun) {
  EXPECT_EQ(Resolve("/Users/Bob"), "12");  // the deleted Bob is passed over; the first live one wins
  std::string fls = QuoteCommandArg(Dir.File("fls"));
  EXPECT_EQ(Log, (std::vector<std::string>{
                     "Resolving path inode: step 1/2 (Users) ...",
                     "> " + fls + " -f fat -p -m / \"/dev/sdz1\"",
                     "Resolving path inode: step 2/2 (Bob) ...",
                     "> " + fls + " -f fat -p -m / \"/dev/sdz1\" 10",
                 }));
  EXPECT_EQ(Runs(), 2);
}

TEST_F(TFakeFls, MatchingRules) {
  EXPECT_EQ(Resolve("users"), "10");           // ASCII case folded
  EXPECT_EQ(Resolve("/Users//Bob/"), "12");    // empty segments dropped
  EXPECT_EQ(Resolve("/Users/notes"), "14-1-2");  // a dotless file name passes for a folder
  EXPECT_EQ(Resolve("\\$Recycle.Bin"), "20");
}

TEST_F(TFakeFls, RootNeedsNoRun) {
  for (const char* root : {"", "/", "\\", "  "}) EXPECT_EQ(Resolve(root), "") << root;
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Runs(), 0);
}

TEST_F(TFakeFls, SegmentsThatAreNotFound) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/Gone", "Cannot resolve folder path segment \"Gone\" under \"/Users/Gone\"."},  // deleted only
      {"/Users/report.txt", "Cannot resolve folder path segment \"report.txt\" under \"/Users/report.txt\"."},
      {"MYVOL", "Cannot resolve folder path segment \"MYVOL\" under \"MYVOL\"."},
      {"/Missing/x", "Cannot resolve folder path segment \"Missing\" under \"/Missing/x\"."},
  };
  for (const auto& [folder, message] : cases) {
    try {
      Resolve(folder);
      ADD_FAILURE() << folder;
    } catch (const TVantrelError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(FolderResolve, MissingToolIsReported) {
  test::TTempDir empty;
  TTSKRunner runner;
  try {
    ResolveFolderInode(runner, empty.Path(), "", "", [](const std::string&) {}, "/dev/null", "/a");
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Required engine file not found: fls");
  }
}

}  // namespace
}  // namespace vantrel
