// Carving in the deep scan's pass, the join of carved files to what metadata listed, and the
// condition checked against content, with the toy formats of toy_formats.h: crafted sources, and
// FAT32 volumes made by mkfs.vfat and mtools (tests/fixtures/carving/make_carving_fixtures.sh).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <fmt/format.h>

#include "common/test_support.h"
#include "deep/carved_names.h"
#include "deep/carving.h"
#include "deep/deep_scan.h"
#include "fat32/fat32_condition.h"
#include "fat32/fat32_scan.h"
#include "recovery/deep_reader.h"
#include "recovery/file_recovery.h"
#include "toy_formats.h"

namespace vantrel {
namespace {

using test::kToyFormats;
using test::ToyFile;

struct TDeepRun {
  TScanTarget Target;
  std::vector<TFoundFile> Found;
  std::vector<TFoundVolume> Volumes;
  std::vector<std::string> Log;
  std::map<std::string, const TFoundFile*> ByPath;

  explicit TDeepRun(const std::string& image, std::function<TFreeSpace(const TSourceWindow&)> freeSpaceOf = {}) {
    Target = {.SourcePath = image, .Where = swDiskImage, .Masks = {"*.*"}};
    TScanContext context;
    context.Reporter.SafeLog = [this](const std::string& m) { Log.push_back(m); };
    TDeepScanSettings settings;
    settings.Formats = kToyFormats;
    settings.FreeSpaceOf = std::move(freeSpaceOf);
    TDeepScanResult result = RunDeepScan(Target, context, settings);
    Found = std::move(result.Found);
    Volumes = std::move(result.Volumes);
    for (const TFoundFile& f : Found) ByPath[f.FullPath] = &f;
  }

  // Recovers `files` and gives the SHA-256 of each by its listed path.
  std::map<std::string, std::string> Recover(const std::vector<TFoundFile>& files) {
    test::TTempDir out;
    TTSKRunner runner;
    const TRecoveryCounts counts = RecoverEntries(
        [&] { return std::make_unique<TDeepRecoveryReader>(Target, Volumes, runner, [](const std::string&) {}); },
        files, out.Path(), [](const std::string&) {}, nullptr, nullptr);
    EXPECT_EQ(counts.OK, static_cast<int>(files.size()));
    return test::RecoveredFileHashes(out.Path());
  }
};

TEST(CarvedInode, RoundTripsAndRefusesWhatIsMalformed) {
  const std::vector<TByteExtent> two = {{1048576, 4096}, {2097152, 100}};
  std::vector<TByteExtent> back;
  ASSERT_TRUE(ParseCarvedInode(CarvedInode(two), back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].Offset, 2097152u);
  EXPECT_EQ(back[1].Length, 100u);
  EXPECT_EQ(CarvedInode(two), "carved:1048576+4096,2097152+100");
  for (const char* bad : {"", "carved:", "carved:12", "carved:12+", "carved:12+0", "carved:1+2,", "carved:1+2;3+4",
                          "carved:-1+2", "carved:18446744073709551615+2", "64", "carved:1+2x"}) {
    EXPECT_FALSE(ParseCarvedInode(bad, back)) << bad;
  }
}

// A file's bytes across two extents of a source, served from the bytes the caller holds where
// they reach and read from the source beyond them.
TEST(ExtentCarveInput, ReadsAcrossExtentsFromHeldBytesAndTheSource) {
  std::vector<uint8_t> source(8192);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 3);
  uint64_t sourceReads = 0;
  auto readAt = [&](uint64_t at, void* buffer, size_t count) -> int64_t {
    ++sourceReads;
    if (at >= source.size()) return 0;
    const size_t n = std::min(count, source.size() - static_cast<size_t>(at));
    std::memcpy(buffer, source.data() + at, n);
    return static_cast<int64_t>(n);
  };
  const TBytes held(source.data() + 100, 400);  // source bytes [100, 500)
  TExtentCarveInput input(readAt, {{200, 100}, {6000, 3000}}, held, 100);
  EXPECT_EQ(input.Size(), 3100u);

  std::vector<uint8_t> out(150);
  ASSERT_EQ(input.Read(20, out), 150u);  // 80 bytes held, then 70 from the second extent
  EXPECT_EQ(sourceReads, 1u);
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(out[i], source[220 + i]) << i;
  for (size_t i = 80; i < 150; ++i) ASSERT_EQ(out[i], source[6000 + i - 80]) << i;
  // The second extent runs past the source's end: what exists is read, then the read stops short.
  std::vector<uint8_t> tail(2000);
  EXPECT_EQ(input.Read(1100, tail), 1192u);
  EXPECT_EQ(tail[0], source[7000]);
  EXPECT_EQ(input.Read(3100, tail), 0u);
}

TEST(ContentCheck, TheWalkerOfTheLeadingTypeDecides) {
  const std::vector<uint8_t> whole = ToyFile("TOYF", 4, 9);
  std::vector<uint8_t> pieced = whole;
  std::fill(pieced.begin() + 1024, pieced.begin() + 1536, uint8_t{'y'});  // a cluster of another file
  std::vector<uint8_t> other(2048, 'x');
  std::vector<uint8_t> chance = whole;
  chance[4] = 3;  // a length no file of the type has: the signature matched by chance
  chance[5] = 0;
  struct TCase {
    const std::vector<uint8_t>* Bytes;
    uint64_t Size;
    TContentCheck Expected;
  };
  for (const TCase& c : {TCase{&whole, 2048, TContentCheck::Matches}, TCase{&pieced, 2048, TContentCheck::DoesNotMatch},
                         TCase{&whole, 1500, TContentCheck::DoesNotMatch}, TCase{&other, 2048, TContentCheck::NotChecked},
                         TCase{&chance, 2048, TContentCheck::NotChecked}}) {
    const std::vector<uint8_t>& bytes = *c.Bytes;
    TExtentCarveInput input(
        [&bytes](uint64_t at, void* buffer, size_t count) -> int64_t {
          if (at >= bytes.size()) return 0;
          const size_t n = std::min(count, bytes.size() - static_cast<size_t>(at));
          std::memcpy(buffer, bytes.data() + at, n);
          return static_cast<int64_t>(n);
        },
        {{0, c.Size}});
    EXPECT_EQ(CheckContent(input, kToyFormats), c.Expected) << c.Size << " " << int(bytes[1024]);
    EXPECT_EQ(CheckContent(input, {}), TContentCheck::NotChecked);
  }
}

TEST(ContentCheck, GradesOnlyWhatItCanVouchFor) {
  struct TCase {
    TContentCheck Check;
    bool Free;
    bool Unknown;
    const char* Text;
  };
  for (const TCase& c : {TCase{TContentCheck::Matches, true, false, "Excellent (content checked)"},
                         TCase{TContentCheck::Matches, false, true, "Excellent (content checked)"},
                         TCase{TContentCheck::Matches, false, false, nullptr},
                         TCase{TContentCheck::DoesNotMatch, true, false, "Damaged (content does not match its type)"},
                         TCase{TContentCheck::DoesNotMatch, false, true, "Damaged (content does not match its type)"},
                         TCase{TContentCheck::NotChecked, true, false, nullptr}}) {
    const TCheckedCondition graded = GradeCheckedContent(c.Check, c.Free, c.Unknown);
    EXPECT_EQ(graded.Text == nullptr, c.Text == nullptr) << int(c.Check);
    if (c.Text != nullptr && graded.Text != nullptr) {
      EXPECT_STREQ(graded.Text, c.Text);
    }
  }
}

// Where no volume is known every sector is a candidate: whole files and a file cut by another are
// listed and come back byte for byte; a signature whose structure does not follow is not listed.
TEST(DeepScanCarving, CarvesEverySectorWhereNoVolumeIsKnown) {
  test::TTempDir dir;
  std::vector<uint8_t> disk(1 << 20, 0);
  const std::vector<uint8_t> whole = ToyFile("TOYF", 4, 1);
  const std::vector<uint8_t> photo = ToyFile("TOYJ", 3, 2);
  std::vector<uint8_t> cut = ToyFile("TOYF", 5, 3);
  std::fill(cut.begin() + 1024, cut.end(), uint8_t{'z'});
  std::vector<uint8_t> chance = ToyFile("TOYF", 2, 4);
  chance[4] = 2;
  chance[5] = 0;
  const std::vector<uint8_t> atEnd = ToyFile("TOYF", 6, 5);
  std::copy(whole.begin(), whole.end(), disk.begin() + 8192);
  std::copy(photo.begin(), photo.end(), disk.begin() + 8192 + 2048);  // right after the first one
  std::copy(cut.begin(), cut.end(), disk.begin() + 65536 + 512);
  std::copy(chance.begin(), chance.end(), disk.begin() + 131072);
  std::copy(atEnd.begin(), atEnd.begin() + 2048, disk.end() - 2048);
  test::WriteFileBytes(dir.File("raw.img"), disk);

  TDeepRun run(dir.File("raw.img"));
  EXPECT_TRUE(run.Volumes.empty());
  struct TExpected {
    const char* Path;
    int64_t Size;
    const char* Condition;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<TExpected> expected = {
      {"Carved/Toy/Toy at 0.008 MiB.toy", 2048, "Excellent (content checked)", whole},
      {"Carved/JPEG/JPEG at 0.01 MiB.jpg", 1536, "Excellent (content checked)", photo},
      {"Carved/Toy/Toy at 0.063 MiB.toy", 1024, "Damaged", std::vector<uint8_t>(cut.begin(), cut.begin() + 1024)},
      {"Carved/Toy/Toy at 0.998 MiB.toy", 2048, "Damaged", std::vector<uint8_t>(atEnd.begin(), atEnd.begin() + 2048)},
  };
  ASSERT_EQ(run.Found.size(), expected.size());
  std::vector<TFoundFile> files;
  for (const TExpected& e : expected) {
    ASSERT_TRUE(run.ByPath.count(e.Path)) << e.Path;
    const TFoundFile& f = *run.ByPath[e.Path];
    EXPECT_EQ(f.SizeBytes, e.Size) << e.Path;
    EXPECT_EQ(std::string(f.DamageText), e.Condition) << e.Path;
    EXPECT_EQ(f.FoundBy, TFoundBy::Carved);
    EXPECT_TRUE(f.IsDeleted);
    files.push_back(f);
  }
  const std::map<std::string, std::string> hashes = run.Recover(files);
  for (const TExpected& e : expected) EXPECT_EQ(hashes.at(e.Path), test::Sha256OfBytes(e.Bytes)) << e.Path;
  EXPECT_TRUE(std::any_of(run.Log.begin(), run.Log.end(), [](const std::string& l) {
    return l == "Deep scan carving: carved=4 joined_to_listed_files=0 areas=0";
  }));
}

// A file system only the library reads: its free blocks, as the library gives them, are carved,
// and its files in use are not. One the boot-sector checks know is left to them.
TEST(DeepScanCarving, KeepsToTheFreeBlocksTheLibraryGives) {
  test::TTempDir dir;
  std::vector<uint8_t> disk(1 << 20, 0);
  const std::vector<uint8_t> live = ToyFile("TOYF", 4, 1);
  const std::vector<uint8_t> gone = ToyFile("TOYF", 3, 2);
  std::copy(live.begin(), live.end(), disk.begin() + 16 * 1024);
  std::copy(gone.begin(), gone.end(), disk.begin() + 40 * 1024);
  test::WriteFileBytes(dir.File("raw.img"), disk);
  std::vector<TSourceWindow> asked;
  auto freeSpace = [&asked](const char* type) {
    return [&asked, type](const TSourceWindow& window) {
      asked.push_back(window);
      TFreeSpace space;
      space.FileSystem = type;
      space.BlockSize = 1024;
      space.Free = {{1, 15}, {20, 1004}};  // blocks 16-19 hold the live file
      return space;
    };
  };
  TDeepRun run(dir.File("raw.img"), freeSpace("ext4"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Offset, 0u);
  EXPECT_EQ(asked[0].Length, disk.size());
  ASSERT_EQ(run.Found.size(), 1u);
  EXPECT_EQ(run.Found[0].FullPath, "Carved/Toy/Toy at 0.039 MiB.toy");
  EXPECT_EQ(run.Recover(run.Found).begin()->second, test::Sha256OfBytes(gone));

  asked.clear();
  TDeepRun known(dir.File("raw.img"), freeSpace("ntfs"));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(known.Found.size(), 2u);
}

// A cut photo pieced together with clusters that belong to a file carved whole where it lies is
// not that photo: the photo is its first piece again, damaged, and the other file stays whole.
TEST(DeepScanCarving, AWholeFileTakesBackTheClustersABridgeGuessed) {
  test::TTempDir dir;
  std::vector<uint8_t> disk(1 << 20, 0);
  // The other file's blocks 1 and 2 are what the photo's blocks 1 and 2 would be.
  const std::vector<uint8_t> photo = ToyFile("TOYJ", 3, 7);
  const std::vector<uint8_t> other = ToyFile("TOYF", 3, 7);
  constexpr size_t kAt = 64 * 1024;
  std::copy(photo.begin(), photo.begin() + 512, disk.begin() + kAt);
  std::copy(other.begin(), other.end(), disk.begin() + kAt + 512);
  test::WriteFileBytes(dir.File("raw.img"), disk);
  TDeepRun run(dir.File("raw.img"), [](const TSourceWindow&) {
    TFreeSpace space;
    space.FileSystem = "ext4";
    space.BlockSize = 512;
    space.Free = {{1, 2047}};
    return space;
  });
  ASSERT_EQ(run.Found.size(), 2u);
  const TFoundFile* cut = &run.Found[0];
  const TFoundFile* whole = &run.Found[1];
  ASSERT_TRUE(cut->FullPath.starts_with("Carved/JPEG/")) << cut->FullPath;
  ASSERT_TRUE(whole->FullPath.starts_with("Carved/Toy/")) << whole->FullPath;
  EXPECT_EQ(cut->SizeBytes, 512);
  EXPECT_EQ(std::string(cut->DamageText), "Damaged");
  EXPECT_EQ(cut->Inode, fmt::format("carved:{}+512", kAt));
  EXPECT_EQ(whole->SizeBytes, 1536);
  EXPECT_EQ(std::string(whole->DamageText), "Excellent (content checked)");
}

struct TFixtureFile {
  std::string Path;
  int64_t Size;
  std::string Sha256;
  std::string Condition;
  std::string FoundBy;
};

std::vector<TFixtureFile> FixtureFiles(const char* image) {
  std::vector<TFixtureFile> files;
  const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath("carving/manifest.json"));
  for (const auto& e : manifest[image]["files"])
    files.push_back({e["listed_path"], e["size"], e["sha256"], e["condition"], e["found_by"]});
  return files;
}

// On a FAT32 volume only free clusters are carved, and a carved file at a deleted file's first
// cluster is that file: it keeps its name and gains the check. A photo whose freed chain went round
// another file's cluster is pieced together from the free clusters after it and comes back whole;
// a file of another type in the same state is marked damaged.
TEST(DeepScanCarving, JoinsCarvedFilesToTheDeletedFilesOfAFat32Volume) {
  TDeepRun run(test::FixturePath("carve_fat32.img"));
  ASSERT_EQ(run.Volumes.size(), 1u);
  for (const TFoundFile& f : run.Found) EXPECT_NE(f.FoundBy, TFoundBy::Carved) << f.FullPath;
  EXPECT_FALSE(run.ByPath.count("/LIVE.TOY"));
  EXPECT_TRUE(std::any_of(run.Log.begin(), run.Log.end(), [](const std::string& l) {
    return l == "Deep scan carving: carved=3 joined_to_listed_files=3 areas=1";
  }));
  for (const TFixtureFile& e : FixtureFiles("carve_fat32.img")) {
    ASSERT_TRUE(run.ByPath.count(e.Path)) << e.Path;
    const TFoundFile& f = *run.ByPath[e.Path];
    EXPECT_EQ(f.SizeBytes, e.Size) << e.Path;
    EXPECT_EQ(std::string(f.DamageText), e.Condition) << e.Path;
    EXPECT_EQ(FoundByText(f.FoundBy), e.FoundBy) << e.Path;
  }
  // The photo is read from its two pieces.
  const TFoundFile& photo = *run.ByPath["/_HOTO.JPG"];
  EXPECT_TRUE(IsCarvedInode(photo.Inode)) << photo.Inode;
  EXPECT_EQ(run.Recover({photo}).at("_HOTO.JPG"), FixtureFiles("carve_fat32.img")[0].Sha256);
}

void CheckQuickFormattedCard(const std::string& image, size_t areas);

// A quick-formatted card: what the new file system does not hold is carved from its free clusters
// and comes back byte for byte; a file whose first cluster was written over is not found. With the
// card's first sector zeroed, its backup boot sector does not pass for the volume's start (its FAT
// would lie six sectors off): every sector is carved, with the same files found.
TEST(DeepScanCarving, CarvesTheFreeClustersOfAQuickFormattedCard) {
  test::TTempDir dir;
  std::vector<uint8_t> zeroed = test::ReadFileBytes(test::FixturePath("carve_quick.img"));
  std::fill(zeroed.begin(), zeroed.begin() + 512, uint8_t{0});
  test::WriteFileBytes(dir.File("zeroed.img"), zeroed);
  for (const std::string& image : {test::FixturePath("carve_quick.img"), dir.File("zeroed.img")}) {
    SCOPED_TRACE(image);
    CheckQuickFormattedCard(image, image == dir.File("zeroed.img") ? 0 : 1);
  }
}

void CheckQuickFormattedCard(const std::string& image, size_t areas) {
  TDeepRun run(image);
  ASSERT_EQ(run.Volumes.size(), 1u);
  EXPECT_TRUE(std::any_of(run.Log.begin(), run.Log.end(), [areas](const std::string& l) {
    return l == fmt::format("Deep scan carving: carved=2 joined_to_listed_files=0 areas={}", areas);
  }));
  std::vector<TFoundFile> carved;
  for (const TFoundFile& f : run.Found)
    if (f.FoundBy == TFoundBy::Carved) carved.push_back(f);
  const std::vector<TFixtureFile> expected = FixtureFiles("carve_quick.img");
  ASSERT_EQ(carved.size(), expected.size());
  const std::map<std::string, std::string> hashes = run.Recover(carved);
  for (const TFixtureFile& e : expected) {
    ASSERT_TRUE(run.ByPath.count(e.Path)) << e.Path;
    EXPECT_EQ(run.ByPath[e.Path]->SizeBytes, e.Size);
    EXPECT_EQ(std::string(run.ByPath[e.Path]->DamageText), e.Condition);
    EXPECT_EQ(hashes.at(e.Path), e.Sha256) << e.Path;
  }
}

// The FAT32 engine checks a deleted file's content as its contiguous guess reads it, in every scan.
TEST(Fat32ContentCheck, AFreedChainThatIsNotContiguousIsDamaged) {
  TFat32ScanContext context;
  context.OpenFat32Source(test::FixturePath("carve_fat32.img"));
  context.ReadFat32Geometry();
  ASSERT_TRUE(LoadFatAllocation(context));
  context.ContentFormats = kToyFormats;
  WalkFatDirectory(context, "", context.RootCluster, false, 0, 0);
  std::map<std::string, std::string> conditions;
  for (const TFoundFile& f : context.Found) conditions[f.FullPath] = f.DamageText;
  EXPECT_EQ(conditions["/_HOLE.TOY"], "Excellent (content checked)");
  EXPECT_EQ(conditions["/_RAG.TOY"], "Damaged (content does not match its type)");
  EXPECT_EQ(conditions["/_HOTO.JPG"], "Damaged (content does not match its type)");
  EXPECT_EQ(conditions["/_.BIN"], "Excellent");  // no type to check it by
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(CarvedNames, SafeNameStemKeepsOnlyWhatAFileNameCanHold) {
  const std::pair<std::string, std::string> cases[] = {
      {"2024-05-09 14.33.02 Canon EOS 80D", "2024-05-09 14.33.02 Canon EOS 80D"},
      {"  ../etc/passwd\x01\x7f  ", "..etcpasswd"},
      {"a\\b\nc", "abc"},
      {"..", ""},
      {"   ", ""},
      {std::string(300, 'x'), std::string(120, 'x')},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(SafeNameStem(given), expected) << given;
}

// The reader child reads a carved file's first bytes, across its pieces, and names a photo from
// its EXIF, a song from its ID3 tag, a PDF from the title of its last update and Office and ODF
// documents from their properties (tests/fixtures/carving/make_named_fixtures.sh); what carries
// none, a properties entry that inflates past its bound, a document cut before its central
// directory, or bytes past the source get an empty name, and the child goes on.
TEST(CarvedNames, TheReaderChildNamesPhotosSongsAndDocumentsFromTheirTags) {
  const std::vector<uint8_t> photo = test::ReadFileBytes(test::FixturePath("exif_photo.jpg"));
  ASSERT_GT(photo.size(), 200u);
  test::TTempDir dir;
  std::vector<uint8_t> disk(1 << 20, 0);
  std::copy(photo.begin(), photo.end(), disk.begin() + 4096);
  std::copy(photo.begin(), photo.begin() + 100, disk.begin() + 200000);
  std::copy(photo.begin() + 100, photo.end(), disk.begin() + 300000);
  std::copy(photo.begin(), photo.begin() + 40, disk.begin() + 65536);
  const std::vector<uint8_t> song = test::ReadFileBytes(test::FixturePath("id3_song.mp3"));
  std::copy(song.begin(), song.end(), disk.begin() + 400000);
  std::vector<uint8_t> badTag = song;
  badTag[6] = 0x7F;  // a tag that claims 256 MiB: what of it is there is read, no more
  std::copy(badTag.begin(), badTag.begin() + 600, disk.begin() + 600000);
  const std::vector<uint8_t> pdf = test::ReadFileBytes(test::FixturePath("titled.pdf"));
  std::copy(pdf.begin(), pdf.end(), disk.begin() + 700000);
  std::vector<std::string> documents;
  size_t at = 800000;
  for (const char* name : {"titled.docx", "titled.odt", "swollen.docx"}) {
    const std::vector<uint8_t> document = test::ReadFileBytes(test::FixturePath(name));
    std::copy(document.begin(), document.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
    documents.push_back("carved:" + std::to_string(at) + "+" + std::to_string(document.size()));
    at += 65536;
  }
  test::WriteFileBytes(dir.File("photos.img"), disk);
  const std::string size = std::to_string(photo.size());
  TTSKRunner runner;
  const std::vector<std::string> names = NameCarvedFiles(
      runner, ckRaw, dir.File("photos.img"),
      {"carved:4096+" + size, "carved:200000+100,300000+" + std::to_string(photo.size() - 100), "carved:65536+40",
       "carved:8192+4096", "carved:99999999+10", "carved:400000+" + std::to_string(song.size()), "carved:600000+600",
       "carved:700000+" + std::to_string(pdf.size()), documents[0], documents[1], documents[2], "carved:800000+600"});
  EXPECT_EQ(names, (std::vector<std::string>{"2024-05-09 14.33.02 Canon EOS 80D", "2024-05-09 14.33.02 Canon EOS 80D",
                                             "", "", "", "Ana Lu - \u00c1gua viva", "Ana Lu - \u00c1gua viva",
                                             "Quarterly report 2024", "Budget 2025 \u2013 draft",
                                             "Minutes of the May meeting", "", ""}));
}

// The deep scan asks for names of carved photos only, keeps them safe and distinct, and falls back
// to type and offset where there is none or the naming fails.
TEST(CarvedNames, TheDeepScanNamesCarvedPhotosFromWhatTheChildSays) {
  test::TTempDir dir;
  std::vector<uint8_t> disk(256 << 10, 0);
  for (uint32_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> photo = ToyFile("TOYJ", 2, 10 + i);
    std::copy(photo.begin(), photo.end(), disk.begin() + 16384 * (i + 1));
  }
  const std::vector<uint8_t> other = ToyFile("TOYF", 2, 20);
  std::copy(other.begin(), other.end(), disk.begin() + 131072);
  test::WriteFileBytes(dir.File("raw.img"), disk);

  for (const bool fails : {false, true}) {
    TDeepScanSettings settings;
    settings.Formats = kToyFormats;
    std::vector<std::string> asked;
    settings.NameCarved = [&](const std::vector<std::string>& inodes) {
      asked = inodes;
      if (fails) throw TVantrelError("the reader ended");
      return std::vector<std::string>{"2024-05-09 14.33.02 Cam/era", "2024-05-09 14.33.02 Cam/era", ""};
    };
    std::vector<std::string> log;
    TScanContext context;
    context.Reporter.SafeLog = [&log](const std::string& m) { log.push_back(m); };
    const TDeepScanResult result = RunDeepScan({.SourcePath = dir.File("raw.img")}, context, settings);
    EXPECT_EQ(asked, (std::vector<std::string>{"carved:16384+1024", "carved:32768+1024", "carved:49152+1024"}));
    std::vector<std::string> paths;
    for (const TFoundFile& f : result.Found) paths.push_back(f.FullPath);
    std::sort(paths.begin(), paths.end());
    const std::vector<std::string> expected =
        fails ? std::vector<std::string>{"Carved/JPEG/JPEG at 0.016 MiB.jpg", "Carved/JPEG/JPEG at 0.031 MiB.jpg",
                                         "Carved/JPEG/JPEG at 0.047 MiB.jpg", "Carved/Toy/Toy at 0.125 MiB.toy"}
              : std::vector<std::string>{"Carved/JPEG/2024-05-09 14.33.02 Camera (2).jpg",
                                         "Carved/JPEG/2024-05-09 14.33.02 Camera.jpg",
                                         "Carved/JPEG/JPEG at 0.047 MiB.jpg", "Carved/Toy/Toy at 0.125 MiB.toy"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Deep scan: carved files could not be named from their content: the reader ended"),
              fails ? 1 : 0);
  }
}

}  // namespace
}  // namespace vantrel
