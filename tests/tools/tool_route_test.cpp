// The tool route end to end on small images: the reader child beside the test program lists them
// through the library as the scan driver asks it to, and folders are resolved segment by segment.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "scan/date_time.h"
#include "tools/folder_resolve.h"
#include "tools/listed_files.h"
#include "tools/process_runner.h"
#include "tools/reader_listing.h"
#include "tools/reader_program.h"

namespace vantrel {
namespace {

struct TImage {
  const char* Name;
  const char* Manifest;
  const char* FlsListing;  // what `fls -r -p -m / -d` listed on the image when it was made
};

// A listed name with the fields the results are made of, in the body format's words.
using TBodyRow = std::tuple<std::string, std::string, std::string, int64_t, int64_t>;

// Reads a recorded fls body listing into a set of rows, so line order and repeated lines do not
// matter when it is compared with the reader's listing.
std::set<TBodyRow> ReadFlsListing(const std::string& path) {
  std::set<TBodyRow> rows;
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    // A body line has 11 '|'-separated fields. Any other line, an empty one included, is skipped
    // rather than read.
    if (fields.size() != 11) continue;
    // Fields 1, 2, 3, 6 and 8 are the name, inode, mode, size and modification time. These are the
    // same five, in the same order, as the reader rows built in TheListingIsWhatFlsListed.
    // std::stoll throws on a size or time that is not a number.
    rows.insert({fields[1], fields[2], fields[3], std::stoll(fields[6]), std::stoll(fields[8])});
  }
  return rows;
}

class TToolRoute : public ::testing::TestWithParam<TImage> {
 protected:
  std::string Source() const { return test::FixturePath(GetParam().Name); }
  nlohmann::json Manifest() const { return test::ReadJsonFile(test::FixtureSourcePath(GetParam().Manifest)); }
  // As the scan driver builds them; the library recognises these file systems without a switch.
  std::vector<std::string> Args() const { return ReaderArguments(ReaderProgramPath(), {.SourcePath = Source()}); }
  // Lists the deleted names from startInode (an empty one lists the whole volume) and expects no
  // error from the reader. It then turns the entries into found files with the mask "*.*" and the
  // given scan kind.
  std::vector<TFoundFile> Scan(const std::string& startInode, TScanWhere where) {
    const TListing listing = ListWithReader(Runner, Args(), DeletedNamesRequest(startInode));
    EXPECT_EQ(listing.Error, "");
    std::vector<TFoundFile> found;
    FoundFilesFromListing(listing.Entries, "", where, {"*.*"}, found);
    return found;
  }
  // Looks a folder up by its exact manifest path, such as "Pictures/Users/Bob" with no leading
  // slash. An unknown path gives an empty string.
  std::string FolderInode(const std::string& path) const {
    const nlohmann::json manifest = Manifest();
    for (const auto& folder : manifest["folders"]) {
      if (folder["path"] == path) return folder["inode"];
    }
    return "";
  }

  TTSKRunner Runner;
};

// Every file the manifest marks deleted must be found once, with its listed path, inode and size.
// Every found file must carry a modification date.
TEST_P(TToolRoute, WholeVolumeScanFindsTheDeletedFiles) {
  const std::vector<TFoundFile> found = Scan("", swDiskImage);

  const nlohmann::json manifest = Manifest();
  using TRow = std::tuple<std::string, std::string, int64_t>;
  std::set<TRow> expected;
  for (const auto& file : manifest["files"]) {
    if (file["state"] != "deleted") continue;
    std::string listed = file["listed_path"];
    expected.insert({listed, file["inode"], file["size"]});
  }
  std::set<TRow> actual;
  for (const TFoundFile& f : found) {
    actual.insert({f.FullPath, f.Inode, f.SizeBytes});
    EXPECT_TRUE(f.HasModDate) << f.FullPath;
  }
  EXPECT_EQ(actual, expected);
  // The sets fold duplicates, so comparing counts also catches a file found twice.
  EXPECT_EQ(found.size(), expected.size());

  // The date is checked only if the manifest has this file. The manifest path has no leading slash
  // while FullPath has one, and the expected value is the manifest's Unix mtime passed through
  // UnixToDateTime and then UtcToLocal.
  for (const auto& file : manifest["files"]) {
    if (file["path"] != "Docs/Old/budget.xlsx") continue;
    auto it = std::find_if(found.begin(), found.end(), [](const TFoundFile& f) { return f.FullPath == "/Docs/Old/budget.xlsx"; });
    ASSERT_NE(it, found.end());
    EXPECT_EQ(it->ModDateUtc, UtcToLocal(UnixToDateTime(file["mtime"].get<int64_t>())));
  }
}

// The reader lists what fls listed: the same names, marks, addresses, modes, sizes and times.
TEST_P(TToolRoute, TheListingIsWhatFlsListed) {
  const TListing listing = ListWithReader(Runner, Args(), DeletedNamesRequest(""));
  EXPECT_EQ(listing.Error, "");
  std::set<TBodyRow> listed;
  for (const TListedEntry& entry : listing.Entries) {
    ASSERT_TRUE(entry.Deleted) << entry.Path;
    // Each reader path gets the same " (deleted)" or " (deleted-realloc)" suffix that the fls rows
    // carry, chosen by ContentReused, so that the rows can match.
    listed.insert({entry.Path + (entry.ContentReused ? " (deleted-realloc)" : " (deleted)"), entry.Inode, entry.Mode,
                   entry.Size, entry.ModTime});
  }
  EXPECT_EQ(listed, ReadFlsListing(test::FixtureSourcePath(GetParam().FlsListing)));
}

// The query differs from the manifest's "Pictures/Users/Bob" in case and has a trailing slash. It
// still resolves in three steps, one per segment, to the same inode.
TEST_P(TToolRoute, FolderScanStartsAtTheResolvedFolder) {
  std::vector<std::string> log;
  std::string inode = ResolveFolderInode(Runner, Args(), [&](const std::string& line) { log.push_back(line); },
                                         "/pictures/USERS/Bob/");
  EXPECT_EQ(inode, FolderInode("Pictures/Users/Bob"));
  // Each step logs a progress line, then the reader command as "> <arguments> <<< A". From the
  // second step on, the parent folder's inode follows the command.
  const std::string reader = "> " + ArgumentsText(Args()) + " <<< A";
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Resolving path inode: step 1/3 (pictures) ...",
                     reader,
                     "Resolving path inode: step 2/3 (USERS) ...",
                     reader + " " + FolderInode("Pictures"),
                     "Resolving path inode: step 3/3 (Bob) ...",
                     reader + " " + FolderInode("Pictures/Users"),
                 }));

  // Scanning from the resolved inode with swFolder must find one file of 2500 bytes. Only its last
  // five characters are compared.
  const std::vector<TFoundFile> found = Scan(inode, swFolder);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].FullPath.substr(found[0].FullPath.size() - 5), "o.jpg");  // "_hoto.jpg" on FAT
  EXPECT_EQ(found[0].SizeBytes, 2500);
}

TEST_P(TToolRoute, UnknownFolderEndsTheResolution) {
  std::vector<std::string> log;
  try {
    ResolveFolderInode(Runner, Args(), [&](const std::string& line) { log.push_back(line); }, "/Docs/Missing");
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot resolve folder path segment \"Missing\" under \"/Docs/Missing\".");
  }
  // The missing second segment fails after two steps of two log lines each, hence exactly four
  // lines.
  EXPECT_EQ(log.size(), 4u);
}

TEST_P(TToolRoute, UnreadableSourceReportsTheFirstSegment) {
  try {
    ResolveFolderInode(Runner, ReaderArguments(ReaderProgramPath(), {.SourcePath = "/nonexistent/image.img"}),
                       [](const std::string&) {}, "/Docs");
    FAIL();
  } catch (const TVantrelError& e) {
    const std::string message = e.what();
    // rfind from position 0 is a starts-with test. The message begins with the segment text and a
    // space, and names the source path further on.
    EXPECT_EQ(message.rfind("Cannot resolve folder path segment \"Docs\" under \"/Docs\". ", 0), 0u) << message;
    EXPECT_NE(message.find("/nonexistent/image.img"), std::string::npos) << message;
  }
}

// A quick-formatted card: the new root folder names nothing, and every file the library still finds
// lies under "$OrphanFiles". They are deleted files, listed under "Lost files" with the path it knows.
TEST(ToolRouteFormattedCard, OrphansAreListedAsLostFiles) {
  TTSKRunner runner;
  const TListing listing =
      ListWithReader(runner, ReaderArguments(ReaderProgramPath(), {.SourcePath = test::FixturePath("tools_exfat_formatted.img")}),
                     DeletedNamesRequest(""));
  EXPECT_EQ(listing.Error, "");
  std::vector<TFoundFile> found;
  FoundFilesFromListing(listing.Entries, "", swDiskImage, {"*"}, found);

  using TRow = std::tuple<std::string, std::string, int64_t>;
  std::set<TRow> expected;
  const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath("tools/exfat_formatted/manifest.json"));
  for (const auto& file : manifest["files"]) {
    // Only files given an orphan_path are expected. Each such path has its first segment replaced
    // by "/Lost files".
    if (!file.contains("orphan_path")) continue;
    const std::string orphan = file["orphan_path"];
    // For an orphan_path such as "/$OrphanFiles/README", find('/', 1) gives 13 and the tail
    // "/README" becomes "/Lost files/README". A path with no second slash makes substr throw
    // std::out_of_range.
    expected.insert({"/Lost files" + orphan.substr(orphan.find('/', 1)), file["inode"], file["size"]});
  }
  std::set<TRow> actual;
  for (const TFoundFile& f : found) actual.insert({f.FullPath, f.Inode, f.SizeBytes});
  // Eight orphans must come from the manifest, so an empty manifest cannot make the comparison
  // below pass trivially.
  EXPECT_EQ(expected.size(), 8u);
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(actual.count({"/Lost files/README", "525", 300}));  // no dot, yet a file by its mode
}

// Each image runs every TToolRoute test. The name keeps what lies between the 6-character "tools_"
// and the 4-character ".img", so "tools_exfat.img" (15 characters) gives substr(6, 5), "exfat".
INSTANTIATE_TEST_SUITE_P(Images, TToolRoute,
                         ::testing::Values(TImage{"tools_exfat.img", "tools/exfat/manifest.json", "tools/exfat/fls_deleted.txt"},
                                           TImage{"tools_fat16.img", "tools/fat16/manifest.json", "tools/fat16/fls_deleted.txt"},
                                           TImage{"tools_ext4.img", "tools/ext4/manifest.json", "tools/ext4/fls_deleted.txt"}),
                         [](const auto& instance) {
                           std::string name = instance.param.Name;
                           return name.substr(6, name.size() - 10);
                         });

// The reader is looked for beside the program, then where the package puts it; a missing one is
// named with the place it was looked for first.
TEST(ReaderProgram, FoundBesideTheProgramOrInTheLibraryFolder) {
  test::TTempDir dir;
  const std::string bin = dir.File("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(dir.File("lib/vantrel"));
  try {
    ReaderProgramPath(bin);
    FAIL();
  } catch (const TVantrelError& e) {
    // With neither copy present, the error names the place beside the program and carries
    // ekReaderMissing as its cause.
    EXPECT_EQ(std::string(e.what()), "Required engine file not found: " + bin + "/vantrel-reader");
    EXPECT_EQ(e.Cause(), make_error_code(ekReaderMissing));
  }
  const std::string packaged = dir.File("lib/vantrel/vantrel-reader");
  test::WriteFileBytes(packaged, {'#', '!'});
  EXPECT_THROW(ReaderProgramPath(bin), TVantrelError);  // not executable
  std::filesystem::permissions(packaged, std::filesystem::perms::owner_all);
  // Once it is executable, the packaged copy is returned as bin +
  // "/../lib/vantrel/vantrel-reader", not normalised.
  EXPECT_EQ(ReaderProgramPath(bin), bin + "/../lib/vantrel/vantrel-reader");
  // A copy beside the program wins even though the packaged one is still there.
  test::WriteFileBytes(bin + "/vantrel-reader", {'#', '!'});
  std::filesystem::permissions(bin + "/vantrel-reader", std::filesystem::perms::owner_all);
  EXPECT_EQ(ReaderProgramPath(bin), bin + "/vantrel-reader");
}

TEST(ReaderProgram, ArgumentsAreWordsAndTheSourceIsOne) {
  using TArgs = std::vector<std::string>;
  const struct {
    TScanTarget Target;
    TArgs Expected;
  } cases[] = {
      {{.SourcePath = "/dev/sdb"}, TArgs{"/r", "/dev/sdb"}},
      {{.SourcePath = "/img/a b -o 7.E01", .Container = ckEwf, .Window = {2048 * 4096, 1 << 20, 4096}, .FileSystem = fsFat32},
       TArgs{"/r", "-f", "fat", "-i", "ewf", "-o", "2048", "-b", "4096", "/img/a b -o 7.E01"}},
      {{.SourcePath = "/d.vhdx", .Container = ckVhdx, .Window = {63 * 512, 512, 512}, .FileSystem = fsExfat},
       TArgs{"/r", "-f", "exfat", "-i", "vhd", "-o", "63", "/d.vhdx"}},
      {{.SourcePath = "/d.001", .Container = ckSplitRaw, .FileSystem = fsNtfs}, TArgs{"/r", "-f", "ntfs", "-i", "raw", "/d.001"}},
      // A partition at the very start is still a window: its length bounds the reads.
      {{.SourcePath = "/d", .Window = {0, 4096, 512}}, TArgs{"/r", "-o", "0", "/d"}},
  };
  // In these cases the offset passed with -o is the window's first value divided by its third:
  // 2048 * 4096 / 4096 gives "2048" and 63 * 512 / 512 gives "63". "-b 4096" appears only for the
  // window whose third value is 4096. A source path with spaces and "-o 7" stays one last word.
  for (const auto& c : cases) EXPECT_EQ(ReaderArguments("/r", c.Target), c.Expected) << c.Target.SourcePath;
  EXPECT_EQ(ArgumentsText({"/r", "-f", "a b", "q\"x"}), "/r -f \"a b\" \"q\\\"x\"");
}

// Entry frames that break their layout are dropped, never read past.
TEST(ReaderListing, MalformedEntriesAreDropped) {
  // The asserted values below are what this frame must decode to. The three copies further down
  // each change one byte to break a single layout rule.
  std::vector<uint8_t> good = {0x01, 5, 0,    0,    0,    0, 0, 0,   0,   2,   0, 0,   0,   0,   0,
                               0,    0, 0x40, 0x42, 0x0F, 0, 3, 'r', '/', 'r', 2, '4', '2', '/', 'a'};
  TListedEntry entry;
  ASSERT_TRUE(DecodeListedEntry(good, entry));
  EXPECT_EQ(entry.Path, "/a");
  EXPECT_EQ(entry.Inode, "42");
  EXPECT_EQ(entry.Mode, "r/r");
  EXPECT_EQ(entry.Size, 5);
  EXPECT_EQ(entry.ModTime, 2);
  EXPECT_EQ(entry.ModTimeNano, 1'000'000u);
  EXPECT_TRUE(entry.Deleted);
  EXPECT_FALSE(entry.ContentReused);
  // Every prefix from 0 up to size - 2 bytes must be refused, so a cut frame is dropped rather
  // than read past its end.
  for (size_t cut = 0; cut + 1 < good.size(); ++cut)
    EXPECT_FALSE(DecodeListedEntry(std::span(good).first(cut), entry)) << cut;
  std::vector<uint8_t> relative = good;
  relative[28] = 'x';  // a path not from the root
  EXPECT_FALSE(DecodeListedEntry(relative, entry));
  std::vector<uint8_t> longMode = good;
  longMode[21] = 200;  // a mode longer than the payload
  EXPECT_FALSE(DecodeListedEntry(longMode, entry));
  std::vector<uint8_t> pastTheSecond = good;
  pastTheSecond[20] = 0x40;  // more than a second of nanoseconds
  EXPECT_FALSE(DecodeListedEntry(pastTheSecond, entry));
}

// A request the reader cannot answer is its failure, and a source it cannot open is told as such.
TEST(ReaderListing, FailuresAreTold) {
  TTSKRunner runner;
  const auto args = ReaderArguments(ReaderProgramPath(), {.SourcePath = test::FixturePath("tools_exfat.img")});
  // An inode past the image's metadata range returns no entries and the library's message in
  // Error, without a thrown exception.
  const TListing outOfRange = ListWithReader(runner, args, DeletedNamesRequest("99999999"));
  EXPECT_TRUE(outOfRange.Entries.empty());
  EXPECT_EQ(outOfRange.Error, "Metadata address out of range for image: 99999999");
  EXPECT_EQ(ListWithReader(runner, args, FolderNamesRequest("5x")).Error, "Invalid inode address: 5x");
  test::TTempDir dir;
  // One MiB of zero bytes, which the test expects to be refused with a non-empty error and no
  // entries.
  test::WriteFileBytes(dir.File("zeros.img"), std::vector<uint8_t>(1 << 20));
  const TListing unreadable = ListWithReader(runner, ReaderArguments(ReaderProgramPath(), {.SourcePath = dir.File("zeros.img")}),
                                             DeletedNamesRequest(""));
  EXPECT_TRUE(unreadable.Entries.empty());
  EXPECT_FALSE(unreadable.Error.empty());
}

// The child tells the file system's type and its free blocks; the blocks of files in use are not
// among them. For the file systems whose maps the deep scan reads itself, the name alone.
TEST(ReaderFreeSpace, TheChildGivesTheUnallocatedBlocks) {
  TTSKRunner runner;
  const TFreeSpace ext4 =
      FreeSpaceWithReader(runner, ReaderArguments(ReaderProgramPath(), {.SourcePath = test::FixturePath("carve_ext4.img")}));
  ASSERT_TRUE(ext4.Error.empty()) << ext4.Error;
  EXPECT_EQ(ext4.FileSystem, "ext4");
  // ext4 must report 1024-byte blocks. The run counts are summed and must lie between 8000 and 12
  // * 1024 = 12288 blocks.
  EXPECT_EQ(ext4.BlockSize, 1024u);
  uint64_t free = 0;
  for (const TFreeSpace::TRun& run : ext4.Free) free += run.Count;
  EXPECT_GT(free, 8000u);
  EXPECT_LT(free, 12u * 1024);
  const TFreeSpace exfat =
      FreeSpaceWithReader(runner, ReaderArguments(ReaderProgramPath(), {.SourcePath = test::FixturePath("tools_exfat.img")}));
  EXPECT_EQ(exfat.FileSystem, "exfat");
  EXPECT_TRUE(exfat.Error.empty()) << exfat.Error;
  EXPECT_TRUE(exfat.Free.empty());
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("zeros.img"), std::vector<uint8_t>(1 << 20));
  const TFreeSpace none = FreeSpaceWithReader(runner, ReaderArguments(ReaderProgramPath(), {.SourcePath = dir.File("zeros.img")}));
  EXPECT_FALSE(none.Error.empty());
  EXPECT_TRUE(none.Free.empty());
}

TEST(ReaderFreeSpace, MalformedFramesAreRefused) {
  // Builds a free-space frame in this order: the block size as 4 little-endian bytes, one byte of
  // name length, the name, then each run's first block and count as 8 little-endian bytes each.
  // For example, 4096 becomes 00 10 00 00.
  auto frame = [](uint32_t blockSize, const std::string& name, std::vector<std::pair<uint64_t, uint64_t>> runs) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(blockSize >> (8 * i)));
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    for (const auto& [first, count] : runs)
      for (uint64_t v : {first, count})
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
  };
  TFreeSpace space;
  // Decoding appends, so two frames with the same name and block size leave 2 + 1 = 3 runs, the
  // later frame's run last.
  ASSERT_TRUE(DecodeFreeSpace(frame(4096, "ext4", {{1, 2}, {10, 5}}), space));
  ASSERT_TRUE(DecodeFreeSpace(frame(4096, "ext4", {{20, 1}}), space));
  ASSERT_EQ(space.Free.size(), 3u);
  EXPECT_EQ(space.Free[2].First, 20u);
  const std::vector<uint8_t> good = frame(4096, "ext4", {{30, 1}});
  struct TCase {
    const char* What;
    std::vector<uint8_t> Payload;
  };
  std::vector<uint8_t> cutRun(good.begin(), good.end() - 3);
  std::vector<uint8_t> longName = good;
  // Index 4 is the name-length byte after the 4-byte block size. A value of 200 claims more name
  // bytes than the frame holds.
  longName[4] = 200;
  // Each case breaks one rule against the three runs already held: a different name, a different
  // block size, a run at 19 before the last one at 20, or an empty run. It also covers a run whose
  // end in bytes overflows 64 bits, since (UINT64_MAX / 4096 + 2) * 4096 does.
  const std::vector<TCase> cases = {
      {"no block size", frame(0, "ext4", {{40, 1}})},
      {"another file system", frame(4096, "hfs", {{40, 1}})},
      {"another block size", frame(1024, "ext4", {{40, 1}})},
      {"a run before the last", frame(4096, "ext4", {{19, 1}})},
      {"an empty run", frame(4096, "ext4", {{40, 0}})},
      {"a run past what bytes can address", frame(4096, "ext4", {{UINT64_MAX / 4096, 2}})},
      {"a run cut short", cutRun},
      {"a name longer than the frame", longName},
      {"a frame shorter than its head", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
  };
  for (const TCase& c : cases) {
    // Each case decodes into its own copy, so every refusal is judged against the same three runs
    // and nothing a failed decode leaves behind reaches the next case.
    TFreeSpace copy = space;
    EXPECT_FALSE(DecodeFreeSpace(c.Payload, copy)) << c.What;
  }
}

}  // namespace
}  // namespace vantrel
