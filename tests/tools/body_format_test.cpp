/*
 * Checks the text helpers for pipe-separated body lines and path filters. ReadBodyLine takes its
 * fields from the end of the line, so a name that itself holds '|' survives whole. It trims spaces
 * around each field and reads numbers as decimal, "0x" hex or "$" hex, giving -1 for text that is
 * empty, malformed or past INT64_MAX. The inode, mode, octal and folder-name helpers are checked
 * against lists of accepted and refused inputs, and NormalizePathFilter against expected rewrites.
 */
#include "tools/body_format.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(BodyFormat, ReadsFieldsFromTheEnd) {
  struct TCase {
    std::string Line;
    bool Ok;
    std::string Name, Inode, Mode;
    int64_t Size, ModTime;
  };
  // Size is the seventh field and ModTime the ninth, counted so the name takes whatever lies
  // between the first field and the last nine: "0|/a|b.txt|12-128-1|...|40|1|2|3|4" gives name
  // "/a|b.txt", size 40 and time 2. "$10" reads as 16. A ten-field line fails with nothing read,
  // while an empty name or an empty inode fails with the other fields still filled in.
  const TCase cases[] = {
      {"0|/a|b.txt|12-128-1|r/rrwxrwxrwx|0|0|40|1|2|3|4", true, "/a|b.txt", "12-128-1", "r/rrwxrwxrwx", 40, 2},
      {"0|/x|y|z.txt (deleted)|7|r/r|0|0|9|1|2|3|4", true, "/x|y|z.txt (deleted)", "7", "r/r", 9, 2},
      {"0|/Users/Bob/report.docx (deleted)|1234-128-4|r/rrwxrwxrwx|0|0|512|1|2|3|4", true,
       "/Users/Bob/report.docx (deleted)", "1234-128-4", "r/rrwxrwxrwx", 512, 2},
      {"0|/old.doc (deleted-realloc)|33|r/rrwxrwxrwx|0|0|5|1|1700000000|3|4", true, "/old.doc (deleted-realloc)",
       "33", "r/rrwxrwxrwx", 5, 1700000000},
      {"0|/notes.txt:Zone.Identifier (deleted)|8-128-5|r/rrwxrwxrwx|0|0|26|1|2|3|4", true,
       "/notes.txt:Zone.Identifier (deleted)", "8-128-5", "r/rrwxrwxrwx", 26, 2},
      {"0|  /spaced name  | 5 | d/drwxr-xr-x |0|0| 12|1|$10|3|4", true, "/spaced name", "5", "d/drwxr-xr-x", 12, 16},
      {"0|/big|5|r/r|0|0|0x7FFFFFFFFFFFFFFF|1|-3|3|4", true, "/big", "5", "r/r", INT64_MAX, -3},
      {"0|/bad numbers|5|r/r|0|0|12a|1||3|4", true, "/bad numbers", "5", "r/r", -1, -1},
      {"0|/overflow|5|r/r|0|0|9223372036854775808|1|2|3|4", true, "/overflow", "5", "r/r", -1, 2},
      {"0|/a|5|r/r|0|0|10|0|0|0", false, "", "", "", -1, -1},  // 10 fields
      {"0||5|r/r|0|0|10|0|0|0|0", false, "", "5", "r/r", 10, 0},
      {"0|/no inode||r/r|0|0|10|0|0|0|0", false, "/no inode", "", "r/r", 10, 0},
  };
  for (const TCase& c : cases) {
    TBodyLine body;
    EXPECT_EQ(ReadBodyLine(c.Line, body), c.Ok) << c.Line;
    EXPECT_EQ(body.Name, c.Name) << c.Line;
    EXPECT_EQ(body.Inode, c.Inode) << c.Line;
    EXPECT_EQ(body.Mode, c.Mode) << c.Line;
    EXPECT_EQ(body.Size, c.Size) << c.Line;
    EXPECT_EQ(body.ModTime, c.ModTime) << c.Line;
  }
}

// Accepted: decimal digits with at most two further dash-separated parts, spaces allowed around
// the whole. An empty part, a fourth part, a letter or a full-width digit is refused.
TEST(BodyFormat, InodeText) {
  for (const char* good : {"5", "5-128", "5-128-4", " 5 ", "0012-1-0"}) EXPECT_TRUE(IsValidInodeText(good)) << good;
  for (const char* bad : {"5-", "-5", "5-1-2-3", "5a", "(deleted)", "", "  ", "5--1", "５"}) {
    EXPECT_FALSE(IsValidInodeText(bad)) << bad;
  }
}

// "40755", "16877" and "0x41ED" are one value (040755 = 16877 = 0x41ED), so octal, decimal and hex
// modes are all recognised. Letter modes count when d is on either side of the slash, or when the
// mode is D alone.
TEST(BodyFormat, DirectoryModes) {
  for (const char* dir : {"d/drwxrwxrwx", "-/drwxrwxrwx", "D", "40755", "16877", " d/d ", "r/d", "0x41ED"}) {
    EXPECT_TRUE(IsDirectoryMode(dir)) << dir;
  }
  for (const char* file : {"r/rrwxrwxrwx", "100644", "0", "x", "", "-/rrwxrwxrwx", "l/lrwxrwxrwx", "v/v"}) {
    EXPECT_FALSE(IsDirectoryMode(file)) << file;
  }
}

// Only octal digits with nothing around them parse: "8", a leading space and empty text all fail.
TEST(BodyFormat, TryParseOctal) {
  uint64_t value = 0;
  EXPECT_TRUE(TryParseOctal("40755", value));
  EXPECT_EQ(value, 040755u);
  EXPECT_FALSE(TryParseOctal("", value));
  EXPECT_FALSE(TryParseOctal("8", value));
  EXPECT_FALSE(TryParseOctal(" 7", value));
}

// A trailing slash or backslash, a last part of "." or "..", a last part with no dot, empty text
// and "/" all count as folders. A dot inside the last part, as in ".profile" or "y.z", makes it a
// file.
TEST(BodyFormat, FolderNames) {
  for (const char* folder : {"/Windows/System32", "/a/b/", "a\\b\\", "/docs/README", "/x/.", "/x/..", "", "/",
                             "/2023"}) {
    EXPECT_TRUE(LooksLikeFolderName(folder)) << folder;
  }
  for (const char* file : {"/a/b.txt", "/docs/.profile", "report.docx", "C:\\x\\y.z"}) {
    EXPECT_FALSE(LooksLikeFolderName(file)) << file;
  }
}

// Backslashes become slashes, outer spaces are dropped, a leading slash is added and trailing ones
// are removed, so "///" becomes "/". Doubled slashes inside the path stay: "a//b//" gives "/a//b".
TEST(BodyFormat, NormalizePathFilter) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {"  ", ""},           {"Users\\Bob\\", "/Users/Bob"}, {"\\", "/"},
      {"/", "/"},      {"///", "/"},         {" C:\\x\\ ", "/C:/x"},          {"/Users/Ann", "/Users/Ann"},
      {"a//b//", "/a//b"}, {"$Recycle.Bin", "/$Recycle.Bin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizePathFilter(in), out) << in;
}

}  // namespace
}  // namespace vantrel
