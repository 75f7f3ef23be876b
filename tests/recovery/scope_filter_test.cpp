/*
 * Tests the fast scope filter. NormalizeScopePath brings a path to a comparable form.
 * ApplyScopeFilter cuts a found-file list in place according to the mode, logs one summary line
 * and, in Recycle Bin mode only, calls the enrichment callback once after the cut. Folder mode
 * keeps entries whose path is the folder itself or lies under it. Recycle Bin mode ignores the
 * folder filter and keeps paths that have a component named "$Recycle.Bin" in any case.
 */
#include "recovery/scope_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// Normalising lowers ASCII letters, turns backslashes into slashes, collapses repeated slashes,
// trims blanks and outer slashes, and drops a drive prefix only when it is one letter and a colon,
// so "1:/x" and "CD:/x" keep theirs.
TEST(NormalizeScopePath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Users\\Bob\\Docs\\", "users/bob/docs"},
      {"/users//bob/docs", "users/bob/docs"},
      {"C:", ""},
      {"C:/", ""},
      {"c:\\", ""},
      {"  \t/Users/Ann/Documents/ \r\n", "users/ann/documents"},
      {"//a///b////", "a/b"},
      {"/", ""},
      {"", ""},
      {"/$Recycle.Bin", "$recycle.bin"},
      {"1:/x", "1:/x"},
      {"CD:/x", "cd:/x"},
      {"/Документы/X", "Документы/x"},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeScopePath(c.in), c.out) << c.in;
}

// Inodes count up from 100 and sizes step by 10, so a kept entry's fields show which input it came
// from.
std::vector<TFoundFile> Entries(const std::vector<std::string>& paths) {
  std::vector<TFoundFile> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    TFoundFile f;
    f.Inode = std::to_string(100 + i);
    f.FullPath = paths[i];
    f.IsDeleted = true;
    f.SizeBytes = static_cast<int64_t>(i) * 10;
    out.push_back(f);
  }
  return out;
}

struct TFilterCase {
  const char* name;
  TScanWhere mode;
  std::string filter;
  std::vector<std::string> paths;
  std::vector<std::string> kept;
  std::string logLine;
};

// Disk and image modes keep everything, and folder "/" keeps all entries, even an empty path.
// Folder matching works on whole components, so "Users/Bobby" is not under "/Users/Bob". The
// non-ASCII case keeps both files but not the bare "документы" entry. In Recycle Bin mode
// "x$recycle.bin" and "recycle.bin" are not that component and are dropped.
TEST(ApplyScopeFilter, Table) {
  const std::vector<TFilterCase> cases = {
      {"disk keeps all", swDisk, "/ignored", {"a", "b/c", "$Recycle.Bin/x"}, {"a", "b/c", "$Recycle.Bin/x"},
       "Fast scope filter: whole disk, kept 3 entries."},
      {"image keeps all", swDiskImage, "", {"a", "x/y"}, {"a", "x/y"},
       "Fast scope filter: whole disk image, kept 2 entries."},
      {"root folder keeps all", swFolder, "/", {"a", "", "b/c"}, {"a", "", "b/c"},
       "Fast scope filter: mode=2 path=\"/\" kept=3 of 3"},
      {"folder docs", swFolder, "/docs",
       {"docs", "docs/a.txt", "docs/sub/b.txt", "docs2/a.txt", "my/docs/a.txt", ""},
       {"docs", "docs/a.txt", "docs/sub/b.txt"},
       "Fast scope filter: mode=2 path=\"/docs\" kept=3 of 6"},
      {"folder compares normalised forms", swFolder, "/Users/Bob",
       {"C:\\USERS\\bob\\a.txt", "/users//BOB/x/y.doc", "Users/Bobby/a.txt", "C:/Users/Bob"},
       {"C:\\USERS\\bob\\a.txt", "/users//BOB/x/y.doc", "C:/Users/Bob"},
       "Fast scope filter: mode=2 path=\"/Users/Bob\" kept=3 of 4"},
      {"folder prefix folds non-ASCII letters", swFolder, "/Документы",
       {"документы/a.txt", "Документы/b.txt", "документы"},
       {"документы/a.txt", "Документы/b.txt"},
       "Fast scope filter: mode=2 path=\"/Документы\" kept=2 of 3"},
      {"recycle bin", swRecycleBin, "/$Recycle.Bin",
       {"$Recycle.Bin", "$RECYCLE.BIN/S-1-5-21-100/$I1A2B3C.txt", "backup/$recycle.bin/x/$R1A2B3C.txt",
        "recycle.bin/a", "x$recycle.bin/a", "Users/a.txt", "", "/$Recycle.Bin/"},
       {"$Recycle.Bin", "$RECYCLE.BIN/S-1-5-21-100/$I1A2B3C.txt", "backup/$recycle.bin/x/$R1A2B3C.txt",
        "/$Recycle.Bin/"},
       "Fast scope filter: mode=3 path=\"/$Recycle.Bin\" kept=4 of 8"},
      {"recycle bin ignores the path filter", swRecycleBin, "/Users", {"Users/a.txt", "$Recycle.Bin/S/x"},
       {"$Recycle.Bin/S/x"}, "Fast scope filter: mode=3 path=\"/Users\" kept=1 of 2"},
      {"recycle bin, nothing kept", swRecycleBin, "", {}, {},
       "Fast scope filter: mode=3 path=\"\" kept=0 of 0"},
  };
  for (const TFilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TFoundFile> found = Entries(c.paths);
    std::vector<std::string> log;
    int enrichCalls = 0;
    size_t sizeAtEnrich = 0;
    ApplyScopeFilter(found, c.mode, c.filter, [&](const std::string& line) { log.push_back(line); },
                     [&] {
                       ++enrichCalls;
                       sizeAtEnrich = found.size();
                     });
    std::vector<std::string> kept;
    for (const TFoundFile& f : found) kept.push_back(f.FullPath);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(log, std::vector<std::string>{c.logLine});
    // Enrichment runs only in Recycle Bin mode, and at that point found already holds just the
    // kept entries.
    EXPECT_EQ(enrichCalls, c.mode == swRecycleBin ? 1 : 0);
    if (c.mode == swRecycleBin) {
      EXPECT_EQ(sizeAtEnrich, c.kept.size());
    }
  }
}

// Kept entries are whole records in their original order: "docs/a" (inode 101) comes first, and
// "docs/b" keeps its damage, date and size fields. An empty enrichment callback is passed because
// folder mode does not call it.
TEST(ApplyScopeFilter, KeptRecordsAreCopiedWholeInOrder) {
  std::vector<TFoundFile> found = Entries({"x/1", "docs/a", "y", "docs/b"});
  found[3].DamageText = "Excellent";
  found[3].DamageScore = 100;
  found[3].HasModDate = true;
  found[3].ModDateUtc = UnixToDateTime(1700000000, 500);
  const TFoundFile expected = found[3];
  ApplyScopeFilter(found, swFolder, "docs", [](const std::string&) {}, {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Inode, "101");
  const TFoundFile& b = found[1];
  EXPECT_EQ(b.Inode, expected.Inode);
  EXPECT_EQ(b.SizeBytes, expected.SizeBytes);
  EXPECT_EQ(b.DamageText, expected.DamageText);
  EXPECT_EQ(b.DamageScore, expected.DamageScore);
  EXPECT_EQ(b.ModDateUtc, expected.ModDateUtc);
  EXPECT_TRUE(b.IsDeleted);
}

}  // namespace
}  // namespace vantrel
