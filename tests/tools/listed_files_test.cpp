#include "tools/listed_files.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

TListedEntry Deleted(const std::string& path, const std::string& mode = "r/rrwxrwxrwx", const std::string& inode = "42",
                     int64_t size = 512, int64_t mtime = 2) {
  TListedEntry entry;
  entry.Path = path;
  entry.Mode = mode;
  entry.Inode = inode;
  entry.Size = size;
  entry.ModTime = mtime;
  entry.Deleted = true;
  return entry;
}

std::vector<TFoundFile> Filter(const std::vector<TListedEntry>& entries, TScanWhere where = swDisk,
                               const std::vector<std::string>& masks = {"*.*"}, const std::string& prefix = "") {
  std::vector<TFoundFile> found(3);  // replaced, never appended to
  FoundFilesFromListing(entries, prefix, where, masks, found);
  return found;
}

// The listing of a whole exFAT volume, as a deep scan asks for one that no longer opens on its own:
// the user's files, existing and deleted; none of the entries the library makes up.
TEST(ListedFiles, ExistingFilesTooWhenAsked) {
  auto existing = [](const std::string& path, const std::string& mode, int64_t size = 512) {
    TListedEntry entry = Deleted(path, mode, "43", size);
    entry.Deleted = false;
    return entry;
  };
  const std::vector<TListedEntry> entries = {
      existing("/X (Volume Label Entry)", "r/r--x--x--x"), existing("/$ALLOC_BITMAP", "r/r--x--x--x"),
      existing("/$UPCASE_TABLE", "r/r--x--x--x"),          existing("/A", "d/drwxrwxrwx"),
      existing("/A/x.txt", "r/rrwxrwxrwx"),                existing("/empty.txt", "r/rrwxrwxrwx", 0),
      Deleted("/z.txt"),                                   existing("/$MBR", "v/v---------"),
      existing("/$FAT1", "v/v---------"),                  existing("/$OrphanFiles", "V/V---------")};
  std::vector<TFoundFile> found;
  FoundFilesFromListing(entries, "", swDisk, {"*"}, found, true);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].FullPath, "/A/x.txt");
  EXPECT_FALSE(found[0].IsDeleted);
  EXPECT_EQ(found[0].DamageText, "Excellent");
  EXPECT_EQ(found[1].FullPath, "/empty.txt");
  EXPECT_EQ(found[1].DamageText, "Empty");
  EXPECT_EQ(found[2].FullPath, "/z.txt");
  EXPECT_TRUE(found[2].IsDeleted);
  EXPECT_EQ(found[2].DamageText, "Unknown");
  FoundFilesFromListing(entries, "", swDisk, {"*"}, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FullPath, "/z.txt");
}

TEST(ListedFiles, AcceptedRecord) {
  auto found = Filter({Deleted("/Users/Bob/report.docx", "r/rrwxrwxrwx", "1234-128-4")});
  ASSERT_EQ(found.size(), 1u);
  const TFoundFile& f = found[0];
  EXPECT_EQ(f.FullPath, "/Users/Bob/report.docx");
  EXPECT_EQ(f.Inode, "1234-128-4");
  EXPECT_EQ(f.FileType, "r/rrwxrwxrwx");
  EXPECT_EQ(f.SizeBytes, 512);
  EXPECT_TRUE(f.IsDeleted);
  EXPECT_FALSE(f.IsDir);
  EXPECT_TRUE(f.HasModDate);
  EXPECT_EQ(f.ModDateUtc, UtcToLocal(UnixToDateTime(2)));
  EXPECT_EQ(f.DamageText, "Unknown");
  EXPECT_EQ(f.DamageScore, -1);
  EXPECT_EQ(f.FoundBy, TFoundBy::Tool);
}

TEST(ListedFiles, WhichEntriesGiveARecord) {
  TListedEntry live = Deleted("/Users/Bob/report.docx");
  live.Deleted = false;
  TListedEntry reused = Deleted("/old.doc");
  reused.ContentReused = true;
  struct TCase {
    TListedEntry Entry;
    std::string Path;  // empty: left out
  };
  const TCase cases[] = {
      {live, ""},
      {reused, ""},  // its metadata is another file's now
      {Deleted("/docs/notes.txt:Zone.Identifier"), ""},  // stream
      {Deleted("/docs/README"), "/docs/README"},  // the mode says a file, dot or none
      {Deleted("/docs/Makefile", "-/rrwxrwxrwx"), "/docs/Makefile"},
      {Deleted("/docs/old", "-/----------"), ""},  // no type: a name without a dot is a folder
      {Deleted("/docs/old.bak", "-/----------"), "/docs/old.bak"},
      {Deleted("/docs/.profile"), "/docs/.profile"},
      {Deleted("/docs/x.txt", "d/drwxrwxrwx"), ""},
      {Deleted("/docs/x.txt", "r/drwxrwxrwx"), ""},
      {Deleted("/a|b (deleted).txt"), "/a|b (deleted).txt"},  // names are taken as they are
      // Orphans are deleted files under "Lost files", folders told by their mode alone.
      {Deleted("/$OrphanFiles/x.doc"), "/Lost files/x.doc"},
      {Deleted("/$OrphanFiles/Old/budget.xlsx"), "/Lost files/Old/budget.xlsx"},
      {Deleted("/$OrphanFiles/Old", "-/drwxrwxrwx"), ""},
      {Deleted("/$OrphanFiles", "V/V---------"), ""},
      {Deleted("/Docs/$OrphanFiles/a.txt"), "/Docs/$OrphanFiles/a.txt"},  // a folder of that name
      {Deleted("/$FAT1"), ""},
      {Deleted("/MYVOL (Volume Label Entry)"), ""},
  };
  for (const TCase& c : cases) {
    auto found = Filter({c.Entry});
    ASSERT_EQ(found.size(), c.Path.empty() ? 0u : 1u) << c.Entry.Path;
    if (!c.Path.empty()) {
      EXPECT_EQ(found[0].FullPath, c.Path);
    }
  }
  EXPECT_EQ(Filter({Deleted("/x.txt"), Deleted("/x.txt")}).size(), 2u);
  EXPECT_TRUE(Filter({}).empty());
}

// A name the library makes up for an orphan has no extension: the mode alone says it is a file.
TEST(ListedFiles, OrphanNamesWithoutAnExtensionAreFiles) {
  auto found = Filter({Deleted("/$OrphanFiles/OrphanFile-1234", "-/rrwxrwxrwx", "1234")}, swDisk, {"*"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FullPath, "/Lost files/OrphanFile-1234");
  EXPECT_EQ(found[0].Inode, "1234");
}

TEST(ListedFiles, NoTimeMeansNoDate) {
  auto found = Filter({Deleted("/nodate.txt", "r/r---------", "7", 0, 0)});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].HasModDate);
  EXPECT_EQ(found[0].ModDateUtc, TTimestamp{});
}

TEST(ListedFiles, RecycleBinScanLetsSystemPathsThrough) {
  const std::vector<TListedEntry> entries{Deleted("/$RECYCLE.BIN/S-1-5-21/$R1A2B3C.docx")};
  EXPECT_TRUE(Filter(entries, swDisk).empty());
  EXPECT_EQ(Filter(entries, swRecycleBin).size(), 1u);
}

TEST(ListedFiles, MasksAndPrefix) {
  const std::vector<TListedEntry> entries{Deleted("/a/b.docx"), Deleted("/a/b.JPG"), Deleted("/Users/Bobby/x.jpg"),
                                          Deleted("/users/bob/y.jpg")};
  auto jpg = Filter(entries, swDisk, {"*.jpg"});
  ASSERT_EQ(jpg.size(), 3u);
  EXPECT_EQ(jpg[0].FullPath, "/a/b.JPG");
  auto bob = Filter(entries, swFolder, {}, "Users\\Bob\\");
  ASSERT_EQ(bob.size(), 2u);  // a plain prefix test also admits /Users/Bobby
  EXPECT_EQ(bob[0].FullPath, "/Users/Bobby/x.jpg");
  EXPECT_EQ(bob[1].FullPath, "/users/bob/y.jpg");
  EXPECT_THROW(Filter(entries, swDisk, {"[a-"}), TVantrelError);
}

}  // namespace
}  // namespace vantrel
