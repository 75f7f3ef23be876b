#include "recovery/file_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "recovery/recycle_fixture.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::RecycleImageTest;

TEST(RecoveryRelativePath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Users/Bob/a.txt", "Users/Bob/a.txt"},
      {"C:\\Users\\Bob\\a.txt", "C_/Users/Bob/a.txt"},
      {"/Users/Bob/a.txt", "Users/Bob/a.txt"},
      {"a.txt:meta", "a.txt_meta"},
      {"", "recovered.bin"},
      {"///", "recovered.bin"},
      {" \\/\\ \t", "recovered.bin"},
      {"../../etc/passwd", "_/_/etc/passwd"},
      {"a/../../b", "a/_/_/b"},
      {"..\\..\\x", "_/_/x"},
      {"./a/./b", "_/a/_/b"},
      {"a/..", "a/_"},
      {"...", "..."},
      {"a/..b/c", "a/..b/c"},
      {"w*i?l\"d<c>a|rd.txt", "w_i_l_d_c_a_rd.txt"},
      {"  Users/Ann/x.doc \r\n", "Users/Ann/x.doc"},
      {"Users/Документы/отчёт.pdf", "Users/Документы/отчёт.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecoveryRelativePath(c.in), c.out) << c.in;
    // Whatever the input, the result never climbs out of the folder it is joined to.
    const fs::path joined = (fs::path("/out") / RecoveryRelativePath(c.in)).lexically_normal();
    EXPECT_EQ(joined.string().rfind("/out/", 0), 0u) << c.in;
  }
}

TEST(CleanInodeText, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" 1234 ", "1234"}, {"*1234", "1234"}, {"* 1234-128-3\t", "1234-128-3"},
      {"12\t34", "12 34"}, {"(deleted)", "(deleted)"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanInodeText(c.in), c.out) << c.in;
}

TEST(BuildIcatCommand, Layout) {
  EXPECT_EQ(BuildIcatCommand("/t/icat", " -f ntfs", "", "/img/a b.img", "68"),
            "\"/t/icat\" -f ntfs -R  \"/img/a b.img\" 68");
  EXPECT_EQ(BuildIcatCommand("/t/icat", "", " -i raw", "/dev/sdb1", "5-128-3"),
            "\"/t/icat\" -i raw -R  \"/dev/sdb1\" 5-128-3");
}

// --- With the real icat on the emptied Recycle Bin volume ---

class RecoverFile : public RecycleImageTest {
 protected:
  void SetUp() override {
    RecycleImageTest::SetUp();
    PrepareRequest(Request);
    Out = Temp.File("out");
  }
  std::string RItem(const std::string& iName, const std::string& key) {
    for (const auto& item : Manifest()["items"])
      if (item["i_name"] == iName)
        return item[key].is_number() ? std::to_string(item[key].get<int>()) : item[key].get<std::string>();
    throw std::runtime_error("no item " + iName);
  }
  TFoundFile Report() {
    TFoundFile f = Entry("C:\\Users\\Bob\\Documents\\report.txt", std::stoi(RItem("$IREPORT.txt", "r_mft")));
    return f;
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  TScanRequest Request;
  test::TTempDir Temp;
  std::string Out;
};

TEST_F(RecoverFile, RecycleItemLandsBelowDriveFolder) {
  fs::create_directories(Out);
  RecoverFoundFile(Request, Runner, ToolsDir, Report(), Out, LogTo());
  const std::string written = Out + "/C_/Users/Bob/Documents/report.txt";
  ASSERT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(test::Sha256OfFile(written), RItem("$IREPORT.txt", "r_sha256"));
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "Recovering: C:\\Users\\Bob\\Documents\\report.txt");
  EXPECT_EQ(Log[1], "> \"" + ToolsDir + "/icat\" -f ntfs -R  \"" + ImagePath() + "\" " +
                        RItem("$IREPORT.txt", "r_mft"));
}

TEST_F(RecoverFile, DotDotSegmentsStayInsideAndStarredInodePasses) {
  TFoundFile entry = Entry("../../escape.docx", 71);
  entry.Inode = "*71";
  RecoverFoundFile(Request, Runner, ToolsDir, entry, Out + "/", LogTo());
  EXPECT_EQ(test::Sha256OfFile(Out + "/_/_/escape.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_FALSE(fs::exists(Temp.File("escape.docx")));
  EXPECT_FALSE(fs::exists(fs::path(Temp.Path()).parent_path() / "escape.docx"));
}

TEST_F(RecoverFile, Errors) {
  TScanRequest noScan;
  noScan.FLastSrcForFls = " \t";
  try {
    RecoverFoundFile(noScan, Runner, ToolsDir, Report(), Out, LogTo());
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "Nothing to recover: please run Scan first.");
  }
  for (const char* inode : {"(deleted)", "", "12ab", "68;1"}) {
    TFoundFile entry = Entry("Users/x.txt", 0);
    entry.Inode = inode;
    try {
      RecoverFoundFile(Request, Runner, ToolsDir, entry, Out, LogTo());
      FAIL() << inode;
    } catch (const TVantrelError& e) {
      EXPECT_EQ(e.what(), "Invalid inode/meta value parsed: \"" + CleanInodeText(inode) + "\" (path: Users/x.txt)");
    }
  }
  test::TTempDir noTools;
  EXPECT_THROW(
      {
        try {
          RecoverFoundFile(Request, Runner, noTools.Path(), Report(), Out, LogTo());
        } catch (const TVantrelError& e) {
          EXPECT_STREQ(e.what(), "Required engine file not found: icat");
          throw;
        }
      },
      TVantrelError);
  EXPECT_TRUE(Log.empty());

  // A tool failure passes through and leaves no output file.
  EXPECT_THROW(RecoverFoundFile(Request, Runner, ToolsDir, Entry("gone.bin", 999999), Out, LogTo()),
               std::exception);
  EXPECT_FALSE(fs::exists(Out + "/gone.bin"));
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(RecoverFile, SymlinksInsideTheOutputFolderAreNotFollowed) {
  test::TTempDir elsewhere;
  fs::create_directories(Out);
  fs::create_directory_symlink(elsewhere.Path(), Out + "/C_");
  EXPECT_THROW(RecoverFoundFile(Request, Runner, ToolsDir, Report(), Out, LogTo()), TVantrelError);
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  const std::string target = elsewhere.File("victim.txt");
  test::WriteFileBytes(target, Bytes("keep me"));
  fs::create_symlink(target, Out + "/notes.docx");
  try {
    RecoverFoundFile(Request, Runner, ToolsDir, Entry("notes.docx", 71), Out, LogTo());
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Output path is a symbolic link: " + Out + "/notes.docx");
  }
  EXPECT_EQ(test::ReadFileBytes(target), Bytes("keep me"));

  // The output folder itself may be reached through a link: the user chose it.
  const std::string linkedOut = Temp.File("linked-out");
  fs::create_directory_symlink(elsewhere.Path(), linkedOut);
  RecoverFoundFile(Request, Runner, ToolsDir, Entry("Users/Bob/notes.docx", 71), linkedOut, LogTo());
  EXPECT_TRUE(fs::is_regular_file(elsewhere.File("Users/Bob/notes.docx")));
}

TEST_F(RecoverFile, EntriesMiddleFailureCountedAndRunGoesOn) {
  TFoundFile bad = Entry("Users/Bob/bad.txt", 0);
  bad.Inode = "(deleted)";
  const std::vector<TFoundFile> entries = {Entry("Users/Bob/notes.docx", 71), bad, Entry("Users/Bob/lower.pdf", 78)};
  std::vector<size_t> progress;
  const TRecoveryCounts counts = RecoverEntries(
      Request, Runner, ToolsDir, entries, Out + "/new/deeper", LogTo(),
      [&](size_t index, size_t total, const TFoundFile&) {
        EXPECT_EQ(total, 3u);
        progress.push_back(index);
      },
      [] { return false; });
  EXPECT_EQ(counts.OK, 2);
  EXPECT_EQ(counts.Failed, 1);
  EXPECT_EQ(progress, (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(fs::is_regular_file(Out + "/new/deeper/Users/Bob/notes.docx"));
  EXPECT_TRUE(fs::is_regular_file(Out + "/new/deeper/Users/Bob/lower.pdf"));
  EXPECT_FALSE(fs::exists(Out + "/new/deeper/Users/Bob/bad.txt"));
  int errors = 0;
  for (const std::string& line : Log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) {
      ++errors;
      EXPECT_EQ(line, "RECOVER ERROR: Users/Bob/bad.txt -> Invalid inode/meta value parsed: \"(deleted)\" "
                      "(path: Users/Bob/bad.txt)");
    }
  EXPECT_EQ(errors, 1);
}

TEST_F(RecoverFile, StopEndsTheRunAfterTheFileInHand) {
  const std::vector<TFoundFile> entries = {Entry("a.docx", 71), Entry("b.docx", 71), Entry("c.docx", 71)};
  bool stop = false;
  const TRecoveryCounts counts = RecoverEntries(
      Request, Runner, ToolsDir, entries, Out, LogTo(), [&](size_t, size_t, const TFoundFile&) { stop = true; },
      [&] { return stop; });
  EXPECT_EQ(counts.OK, 1);
  EXPECT_EQ(counts.Failed, 0);
  EXPECT_TRUE(fs::exists(Out + "/a.docx"));
  EXPECT_FALSE(fs::exists(Out + "/b.docx"));
}

TEST_F(RecoverFile, UnwritableOutputFolderFailsEveryFile) {
  const std::string blocker = Temp.File("plain-file");
  test::WriteFileBytes(blocker, Bytes("x"));
  const std::vector<TFoundFile> entries = {Entry("a.docx", 71), Entry("d/b.docx", 71)};
  const TRecoveryCounts counts =
      RecoverEntries(Request, Runner, ToolsDir, entries, blocker + "/out", LogTo(), {}, {});
  EXPECT_EQ(counts.OK, 0);
  EXPECT_EQ(counts.Failed, 2);
  int errors = 0;
  for (const std::string& line : Log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(test::ReadFileBytes(blocker), Bytes("x"));
}

}  // namespace
}  // namespace vantrel
