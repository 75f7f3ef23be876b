/*
 * Checks the helpers that read tool listing text: inode strings, folder modes, folder-like names
 * and path filter normalization, each driven by tables of good and bad inputs.
 */
#include "tools/entry_text.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(EntryText, InodeText) {
  for (const char* good : {"5", "5-128", "5-128-4", " 5 ", "0012-1-0"}) EXPECT_TRUE(IsValidInodeText(good)) << good;
  for (const char* bad : {"5-", "-5", "5-1-2-3", "5a", "(deleted)", "", "  ", "5--1", "５"}) {
    EXPECT_FALSE(IsValidInodeText(bad)) << bad;
  }
}

TEST(EntryText, DirectoryModes) {
  // A d on either side of the slash, or a lone D, marks a folder, and surrounding spaces are
  // ignored.
  for (const char* dir : {"d/drwxrwxrwx", "-/drwxrwxrwx", "D", " d/d ", "r/d", "V/d---------"}) {
    EXPECT_TRUE(IsDirectoryMode(dir)) << dir;
  }
  for (const char* file : {"r/rrwxrwxrwx", "-/----------", "x", "", "-/rrwxrwxrwx", "l/lrwxrwxrwx", "v/v"}) {
    EXPECT_FALSE(IsDirectoryMode(file)) << file;
  }
}

TEST(EntryText, FolderNames) {
  // A last segment without a dot is a folder, as are "." and "..", a trailing separator, the empty
  // path and "/".
  for (const char* folder : {"/Windows/System32", "/a/b/", "a\\b\\", "/docs/README", "/x/.", "/x/..", "", "/",
                             "/2023"}) {
    EXPECT_TRUE(LooksLikeFolderName(folder)) << folder;
  }
  for (const char* file : {"/a/b.txt", "/docs/.profile", "report.docx", "C:\\x\\y.z"}) {
    EXPECT_FALSE(LooksLikeFolderName(file)) << file;
  }
}

TEST(EntryText, NormalizePathFilter) {
  // Backslashes become slashes and a leading slash is added; trailing separators are dropped, but
  // doubled inner ones stay.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {"  ", ""},           {"Users\\Bob\\", "/Users/Bob"}, {"\\", "/"},
      {"/", "/"},      {"///", "/"},         {" C:\\x\\ ", "/C:/x"},          {"/Users/Ann", "/Users/Ann"},
      {"a//b//", "/a//b"}, {"$Recycle.Bin", "/$Recycle.Bin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizePathFilter(in), out) << in;
}

}  // namespace
}  // namespace vantrel
