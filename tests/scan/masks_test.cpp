/*
 * Tests the mask code that picks files by name: ParseMaskList turns a typed text into a list,
 * GetMaskText picks a preset or edited text by index, MatchesMask tests one name against one mask,
 * and MatchesAnyMask tests a path against a list. A bad mask raises TVantrelError only when a
 * match is tried. IsSystemPath judges a path together with the place being scanned.
 */
#include "scan/masks.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace vantrel {
namespace {

// Semicolons and commas both split the text, and blanks around each piece are trimmed. Empty
// pieces are dropped, and a list left empty becomes "*.*". Duplicates are kept.
TEST(MaskList, ParsesSplitsTrimsAndDefaults) {
  EXPECT_EQ(ParseMaskList(" *.jpg ; *.png,,*.gif "), (std::vector<std::string>{"*.jpg", "*.png", "*.gif"}));
  EXPECT_EQ(ParseMaskList(";, ;"), (std::vector<std::string>{"*.*"}));
  EXPECT_EQ(ParseMaskList(""), (std::vector<std::string>{"*.*"}));
  EXPECT_EQ(ParseMaskList("*.a,*.a"), (std::vector<std::string>{"*.a", "*.a"}));
}

// The item's text comes back trimmed. A blank edit, or an index outside 0..4, gives "*.*".
TEST(MaskText, TakesTheEditOfTheItemTrimmed) {
  std::array<std::string, 5> texts = {" *.* ", "*.pdf", "  ", "*.mp3", "*.mp4"};
  EXPECT_EQ(GetMaskText(0, texts), "*.*");
  EXPECT_EQ(GetMaskText(1, texts), "*.pdf");
  EXPECT_EQ(GetMaskText(2, texts), "*.*");  // empty edit
  EXPECT_EQ(GetMaskText(5, texts), "*.*");  // outside 0..4
  EXPECT_EQ(GetMaskText(-1, texts), "*.*");
}

struct TMaskCase {
  const char* Mask;
  const char* Name;
  bool Matches;
};

// Names each table row in gtest output as "mask ~ name".
void PrintTo(const TMaskCase& c, std::ostream* os) { *os << c.Mask << " ~ " << c.Name; }

class MaskMatch : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(MaskMatch, Matches) {
  const TMaskCase& c = GetParam();
  EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Mask << " vs " << c.Name;
}

// "*.*" also takes names without a dot, and the empty name. Case folds only for ASCII letters.
// Bracket sets with non-ASCII letters behave as the last two rows show: "[!a]" takes "ж" but "[ж]"
// does not.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskMatch,
    ::testing::Values(TMaskCase{"*.*", "report.docx", true}, TMaskCase{"*.*", "archive.tar.gz", true},
                      TMaskCase{"*.*", "README", true}, TMaskCase{"*.*", "Makefile", true},
                      TMaskCase{"*.*", "id_rsa", true}, TMaskCase{"*.*", ".profile", true},
                      TMaskCase{"*.*", "", true}, TMaskCase{"**.*", "README", true},  // one star run
                      TMaskCase{"*?.*", "README", true},  // the "?" after a "*" adds nothing
                      TMaskCase{"*.*.*", "README", false}, TMaskCase{"*.*.*", "a.tar.gz", true},
                      TMaskCase{"*.*x", "README", false}, TMaskCase{"README.*", "README", false},
                      TMaskCase{"*.", "README", false}, TMaskCase{".*", "README", false},
                      TMaskCase{"*", "README", true}, TMaskCase{"*", "", true},
                      TMaskCase{"*.JPG", "holiday.jpg", true}, TMaskCase{"*.jpg", "HOLIDAY.JPG", true},
                      TMaskCase{"*.é", "X.É", false},  // only ASCII letters fold
                      TMaskCase{"*.é", "x.é", true}, TMaskCase{"?.txt", "a.txt", true},
                      TMaskCase{"?.txt", "ab.txt", false}, TMaskCase{"*?.txt", ".txt", true},
                      TMaskCase{"[a-f]*.log", "Build.log", true}, TMaskCase{"[a-f]*.log", "zap.log", false},
                      TMaskCase{"[!a-f]*.log", "zap.log", true}, TMaskCase{"[!a-f]*.log", "apt.log", false},
                      TMaskCase{"IMG_[0-9][0-9]*.jpg", "img_42x.JPG", true},
                      TMaskCase{"photo.jpg", "photo.jpg.bak", false}, TMaskCase{"a*b*c", "aXbYc", true},
                      TMaskCase{"a*b*c", "aXbY", false}, TMaskCase{"фото*", "фото1.jpg", true},
                      TMaskCase{"[!a]", "ж", true}, TMaskCase{"[ж]", "ж", false}));

// "[a-,*.txt" parses into two masks without complaint. The error comes from the match, and it
// quotes the mask with a position: 4 for this three-character mask.
TEST(MaskMatch, InvalidMasksFailOnlyWhenTested) {
  std::vector<std::string> masks = ParseMaskList("[a-,*.txt");
  ASSERT_EQ(masks.size(), 2u);
  try {
    MatchesAnyMask("x.txt", masks);
    FAIL() << "no error";
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "'[a-' is an invalid mask at (4)");
  }
  EXPECT_THROW(MatchesMask("x", "[]"), TVantrelError);
  EXPECT_THROW(MatchesMask("x", "[-a]"), TVantrelError);
  // A good mask listed first answers before the bad one is ever tested.
  EXPECT_TRUE(MatchesAnyMask("x.txt", {"*.txt", "[]"}));
}

// Adjacent stars count as one run. Thirty "*a" pairs make 60 characters and are accepted. The
// "**b" added after them is run 31, and the error points at position 61, its first star.
TEST(MaskMatch, ThirtyStarRunsAreTheLimit) {
  std::string thirty, thirtyOne;
  for (int i = 0; i < 30; ++i) thirty += "*a";
  thirtyOne = thirty + "**b";  // the adjacent stars are one run: 31 runs
  EXPECT_TRUE(MatchesMask(std::string(30, 'a'), thirty));
  try {
    MatchesMask("ab", thirtyOne);
    FAIL() << "no error";
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + thirtyOne + "' is an invalid mask at (61)");
  }
}

// Preset 0 takes names with no dot, such as README, and so does a custom "*.*" even with blanks
// around it. Preset 1 does not take LICENSE.
TEST(MaskMatch, TheAllPresetAndCustomListsTakeNamesWithoutADot) {
  const std::vector<std::string> all = ParseMaskList(GetMaskText(0, kDefaultMaskTexts));
  for (const char* path : {"src/Makefile", "home/ann/.ssh/id_rsa", "README", "a/b/report.docx"})
    EXPECT_TRUE(MatchesAnyMask(path, all)) << path;
  EXPECT_TRUE(MatchesAnyMask("x/LICENSE", ParseMaskList("*.jpg; *.* ")));
  EXPECT_FALSE(MatchesAnyMask("x/LICENSE", ParseMaskList(kDefaultMaskTexts[1])));
}

// The file name after "/" or "\\" is what gets tested, as is a stream name after ":". A path
// ending in "/" still matches a mask equal to the whole path. An empty list matches nothing.
TEST(MaskMatch, TestsTheFileNameOfAPath) {
  EXPECT_TRUE(MatchesAnyMask("Users/Ann/Pictures/photo.jpg", {"photo.jpg"}));
  EXPECT_TRUE(MatchesAnyMask("Users/Ann/notes.txt:stream", {"stream"}));
  EXPECT_TRUE(MatchesAnyMask("Users/Ann/", {"Users/Ann/"}));
  EXPECT_TRUE(MatchesAnyMask("C:\\a\\b.doc", {"b.doc"}));
  EXPECT_FALSE(MatchesAnyMask("a.txt", {}));
}

// The same kind of path can change answer with the place: recycle-bin paths are system paths under
// swDisk but not under swRecycleBin. "$OrphanFiles" paths and blank paths never are.
TEST(SystemPath, Table) {
  struct {
    const char* Path;
    TScanWhere Where;
    bool Expected;
  } cases[] = {
      {"$OrphanFiles/x.doc", swDisk, false},  // deleted files whose folder is gone
      {"/Windows/System Volume Information/x", swDisk, true},
      {"/Users/foundation.doc", swDisk, false},
      {"/$FAT1", swDisk, true},
      {"/$FATTY.TXT", swDisk, true},
      {"/$mbr", swDiskImage, true},
      {"/data/FOUND.000/x", swFolder, true},
      {"/a/FOUND.txt", swDisk, true},
      {"\\$Recycle.Bin\\S-1\\$R1.doc", swDisk, true},
      {"/RECYCLER/x", swDisk, true},
      {"/$RECYCLE.BIN/x", swRecycleBin, false},
      {"$OrphanFiles/x", swRecycleBin, false},
      {"", swDisk, false},
      {"  ", swDisk, false},
      {"/docs/a.txt", swDisk, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystemPath(c.Path, c.Where), c.Expected) << c.Path;
}

}  // namespace
}  // namespace vantrel
