/*
 * Checks how a folder path is split into its names and how its last segment is taken, each against
 * a table of inputs and expected results.
 */
#include "tools/folder_resolve.h"

#include <gtest/gtest.h>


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
  // Outer spaces and trailing slashes are dropped, a colon also ends a segment, and a path of only
  // slashes gives "/".
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {" /a/b ", "b"}, {"/a/b//", "b"}, {"/", "/"}, {"//", "/"}, {"a\\b", "b"},
      {"/x/name:stream", "stream"}, {"Bob", "Bob"}, {"/Users/Bob (deleted)", "Bob (deleted)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LastPathSegment(in), out) << in;
}

}  // namespace
}  // namespace vantrel
