#include "tools/fls_parser.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

std::string Line(const std::string& name, const std::string& mode = "r/rrwxrwxrwx", const std::string& inode = "42",
                 const std::string& size = "512", const std::string& mtime = "2") {
  return "0|" + name + "|" + inode + "|" + mode + "|0|0|" + size + "|1|" + mtime + "|3|4";
}

std::vector<TFoundFile> Parse(const std::string& text, TScanWhere where = swDisk,
                              const std::vector<std::string>& masks = {"*.*"}, const std::string& prefix = "") {
  std::vector<TFoundFile> found(3);  // replaced, never appended to
  ParseFlsOutput(text, prefix, where, masks, found);
  return found;
}

TEST(FlsParser, AcceptedRecord) {
  auto found = Parse("0|/Users/Bob/report.docx (deleted)|1234-128-4|r/rrwxrwxrwx|0|0|512|1|2|3|4\r\n");
  ASSERT_EQ(found.size(), 1u);
  const TFoundFile& f = found[0];
  EXPECT_EQ(f.FullPath, "/Users/Bob/report.docx");
  EXPECT_EQ(f.Inode, "1234-128-4");
  EXPECT_EQ(f.FileType, "r/rrwxrwxrwx");
  EXPECT_EQ(f.SizeBytes, 512);
  EXPECT_TRUE(f.IsDeleted);
  EXPECT_FALSE(f.IsDir);
  EXPECT_TRUE(f.HasModDate);
  EXPECT_DOUBLE_EQ(f.ModDateUtc, UtcToLocal(UnixToDateTime(2)));
  EXPECT_EQ(f.DamageText, "Unknown");
  EXPECT_EQ(f.DamageScore, -1);
}

// The listing of a whole exFAT volume (fls without -d), as a deep scan asks for one that no longer
// opens on its own: the user's files, existing and deleted; none of the entries fls makes up.
TEST(FlsParser, ExistingFilesTooWhenAsked) {
  const std::string text = Line("/X (Volume Label Entry)", "r/r--x--x--x") + "\n" +
                           Line("/$ALLOC_BITMAP", "r/r--x--x--x") + "\n" + Line("/$UPCASE_TABLE", "r/r--x--x--x") +
                           "\n" + Line("/A", "d/drwxrwxrwx") + "\n" + Line("/A/x.txt") + "\n" +
                           Line("/empty.txt", "r/rrwxrwxrwx", "43", "0") + "\n" + Line("/z.txt (deleted)") + "\n" +
                           Line("/$MBR", "v/v---------") + "\n" + Line("/$FAT1", "v/v---------") + "\n" +
                           Line("/$OrphanFiles", "V/V---------") + "\n";
  std::vector<TFoundFile> found;
  ParseFlsOutput(text, "", swDisk, {"*"}, found, true);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].FullPath, "/A/x.txt");
  EXPECT_FALSE(found[0].IsDeleted);
  EXPECT_EQ(found[0].DamageText, "Excellent");
  EXPECT_EQ(found[1].FullPath, "/empty.txt");
  EXPECT_EQ(found[1].DamageText, "Empty");
  EXPECT_EQ(found[2].FullPath, "/z.txt");
  EXPECT_TRUE(found[2].IsDeleted);
  EXPECT_EQ(found[2].DamageText, "Unknown");
  ParseFlsOutput(text, "", swDisk, {"*"}, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FullPath, "/z.txt");
}

TEST(FlsParser, WhichLinesGiveARecord) {
  struct TCase {
    std::string Text;
    size_t Count;
    std::string Path;  // of the first record
  };
  const TCase cases[] = {
      {Line("/Users/Bob/report.docx"), 0, ""},                         // not deleted
      {Line("/old.doc (deleted-realloc)"), 0, ""},
      {Line("/docs/notes.txt:Zone.Identifier (deleted)"), 0, ""},      // stream
      {Line("/docs/README (deleted)"), 1, "/docs/README"},             // the mode says a file, dot or none
      {Line("/docs/Makefile (deleted)", "-/rrwxrwxrwx"), 1, "/docs/Makefile"},
      {Line("/docs/old (deleted)", "-/----------"), 0, ""},             // no type: a name without a dot is a folder
      {Line("/docs/old.bak (deleted)", "-/----------"), 1, "/docs/old.bak"},
      {Line("/docs/.profile (deleted)"), 1, "/docs/.profile"},
      {Line("/docs/x.txt (deleted)", "d/drwxrwxrwx"), 0, ""},
      {Line("/a|b.txt (DELETED)"), 1, "/a|b.txt"},                      // "|" in the name, mark in capitals
      {Line("/a/b.txt(deleted)"), 1, "/a/b.txt"},
      // Orphans are deleted files under "Lost files", folders told by their mode alone.
      {Line("/$OrphanFiles/x.doc (deleted)"), 1, "/Lost files/x.doc"},
      {Line("/$OrphanFiles/Old/budget.xlsx (deleted)"), 1, "/Lost files/Old/budget.xlsx"},
      {Line("/$OrphanFiles/Old (deleted)", "-/drwxrwxrwx"), 0, ""},
      {Line("/$OrphanFiles (deleted)", "V/V---------"), 0, ""},
      {Line("/Docs/$OrphanFiles/a.txt (deleted)"), 1, "/Docs/$OrphanFiles/a.txt"},  // a folder of that name
      {Line("/$FAT1 (deleted)"), 0, ""},
      {Line("/MYVOL (Volume Label Entry) (deleted)"), 0, ""},
      {Line("/a/b.txt ($FILE_NAME) (deleted)"), 0, ""},
      {"0|/a.txt (deleted)|5|r/r|0|0|10|0|0|0", 0, ""},                // 10 fields
      {"Error stat(ing) image file\n\n  \n", 0, ""},
      {"", 0, ""},
      {Line("/x.txt (deleted)") + "\n" + Line("/x.txt (deleted)"), 2, "/x.txt"},
      {Line("/nodate.txt (deleted)", "r/r", "7", "abc", "0"), 1, "/nodate.txt"},
  };
  for (const TCase& c : cases) {
    auto found = Parse(c.Text);
    ASSERT_EQ(found.size(), c.Count) << c.Text;
    if (c.Count > 0) {
      EXPECT_EQ(found[0].FullPath, c.Path) << c.Text;
    }
  }
}

// A name fls makes up for an orphan has no extension: the mode alone says it is a file.
TEST(FlsParser, OrphanNamesWithoutAnExtensionAreFiles) {
  auto found = Parse(Line("/$OrphanFiles/OrphanFile-1234 (deleted)", "-/rrwxrwxrwx", "1234"), swDisk, {"*"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FullPath, "/Lost files/OrphanFile-1234");
  EXPECT_EQ(found[0].Inode, "1234");
}

TEST(FlsParser, NumbersThatAreNotNumbers) {
  auto found = Parse(Line("/nodate.txt (deleted)", "r/r", "7", "abc", "0"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].SizeBytes, -1);
  EXPECT_FALSE(found[0].HasModDate);
  EXPECT_EQ(found[0].ModDateUtc, 0);
}

TEST(FlsParser, RecycleBinScanLetsSystemPathsThrough) {
  std::string text = Line("/$RECYCLE.BIN/S-1-5-21/$R1A2B3C.docx (deleted)");
  EXPECT_TRUE(Parse(text, swDisk).empty());
  EXPECT_EQ(Parse(text, swRecycleBin).size(), 1u);
}

TEST(FlsParser, MasksAndPrefix) {
  std::string text = Line("/a/b.docx (deleted)") + "\n" + Line("/a/b.JPG (deleted)") + "\n" +
                     Line("/Users/Bobby/x.jpg (deleted)") + "\n" + Line("/users/bob/y.jpg (deleted)");
  auto jpg = Parse(text, swDisk, {"*.jpg"});
  ASSERT_EQ(jpg.size(), 3u);
  EXPECT_EQ(jpg[0].FullPath, "/a/b.JPG");
  auto bob = Parse(text, swFolder, {}, "Users\\Bob\\");
  ASSERT_EQ(bob.size(), 2u);  // a plain prefix test also admits /Users/Bobby
  EXPECT_EQ(bob[0].FullPath, "/Users/Bobby/x.jpg");
  EXPECT_EQ(bob[1].FullPath, "/users/bob/y.jpg");
  EXPECT_THROW(Parse(text, swDisk, {"[a-"}), TVantrelError);
}

}  // namespace
}  // namespace vantrel
