// The content check of files listed through the reader child: what it asks the child for.
#include "recovery/listed_content_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "recovery/tsk_reader.h"
#include "tools/listed_files.h"
#include "tools/process_runner.h"
#include "tools/reader_listing.h"
#include "tools/reader_program.h"

namespace vantrel {
namespace {

// Hands every request on to the reader child and keeps the addresses asked for.
class TRecordingReader : public TRecoveryReader {
 public:
  explicit TRecordingReader(TRecoveryReader& inner) : FInner(inner) {}
  TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override {
    Asked.insert(inode);
    return FInner.ReadFile(inode, sink);
  }
  void Announce(const std::string& inode) override {
    Asked.insert(inode);
    FInner.Announce(inode);
  }
  bool Broken() const override { return FInner.Broken(); }
  std::set<std::string> Asked;

 private:
  TRecoveryReader& FInner;
};

// ext4 deleted through fuse2fs keeps each file's name and size but clears its block map: the
// listing says so, and the check asks for none of those files (a read would give only zeros),
// which stay "Unknown". Where the blocks are still listed (ext4 deleted with debugfs, exFAT), every
// deleted file of a known type is asked for.
TEST(ListedContentCheck, FilesListedWithoutABlockListAreNeverAskedFor) {
  const struct {
    const char* Image;
    bool DeletedHaveNoBlockList;
  } cases[] = {{"ext4_cleared.img", true}, {"tools_ext4.img", false}, {"exfat_checked.img", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Image);
    TTSKRunner runner;
    const std::string source = test::FixturePath(c.Image);
    const std::vector<std::string> args = ReaderArguments(ReaderProgramPath(), {.SourcePath = source});
    const TListing listing = ListWithReader(runner, args, DeletedNamesRequest(""));
    ASSERT_EQ(listing.Error, "");
    std::vector<TFoundFile> found;
    FoundFilesFromListing(listing.Entries, "", swDiskImage, {}, found);
    std::set<std::string> typed;  // deleted files the check would read if they had a block list
    for (const TFoundFile& file : found) {
      EXPECT_EQ(file.NoBlockList, file.IsDeleted && c.DeletedHaveNoBlockList) << file.FullPath;
      TFoundFile withBlocks = file;
      withBlocks.NoBlockList = false;
      if (NeedsContentCheck(withBlocks)) typed.insert(file.Inode);
    }
    ASSERT_GE(typed.size(), 2u);

    TTskReader child(args, source, runner, [](const std::string&) {});
    TRecordingReader reader(child);
    CheckListedContent(reader, found);
    EXPECT_EQ(reader.Asked, c.DeletedHaveNoBlockList ? std::set<std::string>() : typed);
    if (c.DeletedHaveNoBlockList) {
      for (const TFoundFile& file : found) EXPECT_EQ(std::string(file.DamageText), "Unknown") << file.FullPath;
    }
  }
}

}  // namespace
}  // namespace vantrel
