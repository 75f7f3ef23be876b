/*
 * Tests the decoding of single FAT32 directory entries and of whole directories: short and long
 * names, the short-name checksum, packed dates and times, entry numbering and offsets, choosing a
 * file's name from its long-name run, and listing deleted files. Choose mirrors the scan's own
 * path: each entry before a short entry is fed to a TLfnState in disk order, and ChooseEntryName
 * then reads that state. TDecodeFixture lays entries out as 512-byte clusters and hands them to
 * WalkDirectoryEntries or DecodeDirectoryEntries, which append deleted files to the context's
 * Found list and log each deleted entry.
 */
#include "fat32/fat32_dir.h"

#include <gtest/gtest.h>

#include <tuple>

#include "fat32/fat_image_builder.h"
#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {
namespace {

using test::Deleted;
using test::LfnEntries;
using test::ShortEntry;
using TEntry = std::vector<uint8_t>;

TEST(Fat32Names, ShortNames) {
  const std::pair<std::string, const char*> cases[] = {
      {"REPORT  TXT", "REPORT.TXT"},
      {"\xE5" "EPORT  TXT", "_EPORT.TXT"},
      {"\x05" "ABC    TXT", "_ABC.TXT"},     // 0x05 stands for 0xE5
      {"AB\xE5     TXT", "AB_.TXT"},         // at every position
      {"README     ", "README"},
      {std::string("A\0B     TXT", 11), "A.TXT"},  // the base stops at 0x00
      {"        TXT", ""},                   // empty base, no name
      {"\xC9T\xC9     TXT", "ÉTÉ.TXT"},       // byte value = character code
      {"NAME    \x80" "AB", "NAME.\xC2\x80" "AB"},
      {".          ", "."},
      {"..         ", ".."},
  };
  // Each raw 11-byte name goes into a plain archive entry. Bytes above 0x7F come out as the
  // character of the same code, written in UTF-8, so 0x80 becomes the two bytes C2 80.
  for (const auto& [raw, expected] : cases) {
    TEntry e = ShortEntry(raw, 0x20, 3, 1);
    EXPECT_EQ(DecodeShortName(e), expected) << raw;
  }
  // Byte 12: 0x08 writes the base in lower case, 0x10 the extension; only A to Z change.
  const std::tuple<std::string, uint8_t, const char*> flagged[] = {
      {"README  TXT", 0x18, "readme.txt"},
      {"\xE5" "MG_1006JPG", 0x10, "_MG_1006.jpg"},
      {"\xE5" "MG_1006JPG", 0x18, "_mg_1006.jpg"},
      {"NOTES   TXT", 0x08, "notes.TXT"},
      {"ID_RSA     ", 0x08, "id_rsa"},
      {"\xC9T\xC9     TXT", 0x18, "ÉtÉ.txt"},
      {"README  TXT", 0x04, "README.TXT"},  // other bits change nothing
  };
  for (const auto& [raw, flags, expected] : flagged) {
    TEntry e = ShortEntry(raw, 0x20, 3, 1);
    // Only byte 12 differs from the unflagged entry, so any change in the output comes from the
    // flags alone.
    e[12] = flags;
    EXPECT_EQ(DecodeShortName(e), expected) << raw << " " << int(flags);
  }
  // A span of 10 bytes is shorter than the 11-byte name field and decodes to an empty name.
  EXPECT_EQ(DecodeShortName(std::span<const uint8_t>(ShortEntry("REPORT  TXT", 0x20, 3, 1).data(), 10)), "");
}

TEST(Fat32Names, ShortNameChecksum) {
  // Worked by hand: 'A' then ten blanks, rotating right before each add.
  EXPECT_EQ(ShortNameChecksum(ShortEntry("A          ", 0x20, 0, 0)), 0x80);
  TEntry e = ShortEntry("REPORT  TXT", 0x20, 3, 1);
  uint8_t sum = ShortNameChecksum(e);
  // Byte 11 is the attribute and byte 31 lies in the size field; neither is among the 11 name
  // bytes the checksum covers, so the sum stays the same.
  e[11] = 0x10;  // bytes after the name do not count
  e[31] = 0x77;
  EXPECT_EQ(ShortNameChecksum(e), sum);
}

TEST(Fat32Names, LongNameParts) {
  // LfnEntries returns parts in storage order, with the part holding the name's end first. So
  // parts[1] carries characters 1 to 13 and parts[0] the last three.
  auto parts = LfnEntries(u"abcdefghijklmNOP", 0x11);  // 13 + 3 characters
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(DecodeLfnPart(parts[1]), u"abcdefghijklm");
  EXPECT_EQ(DecodeLfnPart(parts[0]), u"NOP");  // stops at the 0 terminator
  TEntry padded = parts[0];
  padded[7] = 0xFF;  // the 4th unit (offset 7) becomes 0xFFFF padding
  padded[8] = 0xFF;
  EXPECT_EQ(DecodeLfnPart(padded), u"NOP");
  // 31 bytes are one short of a whole entry and yield an empty string.
  EXPECT_EQ(DecodeLfnPart(std::span<const uint8_t>(parts[1].data(), 31)), u"");
}

TEST(Fat32Dates, Table) {
  // The date packs year − 1980 into bits 9–15, month into 5–8 and day into 0–4. The time packs
  // hours into 11–15, minutes into 5–10 and seconds halved into 0–4, so time(1, 2, 3) is 01:02:06.
  auto date = [](int y, int m, int d) { return uint16_t(((y - 1980) << 9) | (m << 5) | d); };
  auto time = [](int h, int n, int s2) { return uint16_t((h << 11) | (n << 5) | s2); };
  struct TCase {
    uint16_t Date, Time;
    bool Ok;
    int Y = 0, M = 0, D = 0, H = 0, N = 0, S = 0;
  };
  // Date 0 has month 0 and fails whatever the time. February 29 passes in 2020 but not in 2021.
  // Seconds field 30 means 60 and fails, while 29 means 58. Year field 127 gives 2107, the highest
  // year seven bits hold.
  const TCase cases[] = {
      {0, time(10, 0, 0), false},
      {date(2020, 13, 1), 0, false},
      {date(2020, 0, 1), 0, false},
      {date(2021, 2, 29), 0, false},
      {date(2020, 2, 29), time(1, 2, 3), true, 2020, 2, 29, 1, 2, 6},
      {date(2020, 1, 0), 0, false},
      {date(2020, 4, 31), 0, false},
      {date(2020, 1, 1), time(24, 0, 0), false},
      {date(2020, 1, 1), time(0, 60, 0), false},
      {date(2020, 1, 1), time(0, 0, 30), false},  // 60 seconds
      {date(2020, 1, 1), time(0, 0, 29), true, 2020, 1, 1, 0, 0, 58},
      {date(2107, 12, 31), time(23, 59, 29), true, 2107, 12, 31, 23, 59, 58},
      {date(1980, 1, 1), 0, true, 1980, 1, 1, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    // Preset to a nonzero value so a failed decode can be seen to reset the output to an empty
    // timestamp.
    TTimestamp value{TTicks{123}};
    bool ok = DecodeFatDateTime(c.Date, c.Time, value);
    EXPECT_EQ(ok, c.Ok) << c.Date << " " << c.Time;
    if (!ok) {
      EXPECT_EQ(value, TTimestamp{});
      continue;
    }
    int y, m, d, h, n, s, ms;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({c.Y, c.M, c.D, c.H, c.N, c.S, 0}));
  }
}

TEST(Fat32Inodes, NumberingFollowsTheEntryPosition) {
  // The number is the entry's byte distance from the data area divided by 32, plus 3. For example,
  // 512 × 5 + 64 = 2624 bytes gives 82 + 3 = 85.
  EXPECT_EQ(EntryInode(1000000, 1000000), "3");
  EXPECT_EQ(EntryInode(1000000 + 32 * 200, 1000000), "203");
  EXPECT_EQ(EntryInode(1000000 + 512 * 5 + 64, 1000000), "85");

  TFat32ScanContext context;
  context.ClusterSize = 4096;
  context.DataOffset = 1 << 20;
  // Entry 200 lies 6400 bytes in: in the second cluster of the list, wherever that is.
  int64_t offset = DirEntryOffset(context, {7, 40}, 200);
  // 6400 − 4096 = 2304 bytes into cluster 40, the second in the list; where cluster 7 lies plays
  // no part once it is passed.
  EXPECT_EQ(offset, context.ClusterOffset(40) + (6400 - 4096));
  // Cluster 2 is the first data cluster, so its entry 0 sits at DataOffset itself.
  EXPECT_EQ(DirEntryOffset(context, {2}, 0), context.DataOffset);
}

// Runs the long-name state over `entries` and chooses the name of the last one (a short entry).
// `followsEntry`: whether another entry came before them in the directory data.
TChosenName Choose(const std::vector<TEntry>& entries, bool parentDeleted, bool followsEntry = false) {
  TLfnState state;
  state.FollowsEntry = followsEntry;
  // Every entry but the last goes through AddEntry in disk order; the last is the short entry
  // whose name is chosen from the state so built.
  for (size_t i = 0; i + 1 < entries.size(); ++i) state.AddEntry(entries[i]);
  return ChooseEntryName(entries.back(), parentDeleted, state);
}

std::vector<TEntry> WithShort(std::vector<TEntry> lfn, const TEntry& shortEntry) {
  lfn.push_back(shortEntry);
  return lfn;
}

TEST(Fat32Names, ChooseEntryNameCases) {
  TEntry shortEntry = ShortEntry("QUARTE~1DOC", 0x20, 5, 100);
  uint8_t sum = test::Checksum11(shortEntry);
  const std::u16string name27 = u"Quarterly report final.docx";  // 27 characters, three parts
  ASSERT_EQ(name27.size(), 27u);

  // The live run carries the short entry's own checksum, so the long name is taken and ValidLfn is
  // set.
  auto live = WithShort(LfnEntries(name27, sum), shortEntry);
  TChosenName chosen = Choose(live, false);
  EXPECT_EQ(chosen.Name, "Quarterly report final.docx");
  EXPECT_EQ(chosen.ShortName, "QUARTE~1.DOC");
  EXPECT_TRUE(chosen.ValidLfn);

  // Deleted file: every entry 0xE5; the name comes from the parts read backwards.
  auto deleted = WithShort(Deleted(LfnEntries(name27, sum)), Deleted(shortEntry));
  // With every entry deleted, the long name is still chosen but ValidLfn stays false, and the
  // short name shows its lost first letter as '_'.
  chosen = Choose(deleted, false);
  EXPECT_EQ(chosen.Name, "Quarterly report final.docx");
  EXPECT_FALSE(chosen.ValidLfn);
  EXPECT_EQ(chosen.ShortName, "_UARTE~1.DOC");

  // A 12-character name fits one part, so the single deleted part is the whole name.
  auto oneDeleted = WithShort(Deleted(LfnEntries(u"quarter.docx", sum)), Deleted(shortEntry));
  EXPECT_EQ(Choose(oneDeleted, false).Name, "quarter.docx");
  // A lone deleted short entry with no long-name run keeps its short name.
  EXPECT_EQ(Choose({Deleted(ShortEntry("REPORT  TXT", 0x20, 5, 1))}, false).Name, "_EPORT.TXT");

  // A file in a deleted folder whose long-name entries are still live: parts 1, 2, 3 in order.
  TChosenName inDeletedDir = Choose(live, true);
  EXPECT_EQ(inDeletedDir.Name, "Quarterly report final.docx");
  EXPECT_TRUE(inDeletedDir.ValidLfn);

  // Part 2 of 3 missing: the short name, in a deleted folder too; never the parts that are left.
  auto gap = LfnEntries(name27, sum);
  // Erasing index 1 drops the middle part and leaves the name's end and start.
  gap.erase(gap.begin() + 1);
  auto gapped = WithShort(gap, shortEntry);
  EXPECT_EQ(Choose(gapped, false).Name, "QUARTE~1.DOC");
  EXPECT_EQ(Choose(gapped, true).Name, "QUARTE~1.DOC");

  // Checksum does not match: the short name, in a deleted folder too.
  auto foreign = WithShort(LfnEntries(u"Quarterly other.doc", uint8_t(sum + 1)), shortEntry);
  TChosenName mismatch = Choose(foreign, false);
  EXPECT_EQ(mismatch.Name, "QUARTE~1.DOC");
  EXPECT_FALSE(mismatch.ValidLfn);
  EXPECT_EQ(Choose(foreign, true).Name, "QUARTE~1.DOC");

  // A deleted short entry is never refused on the checksum of live long-name entries.
  auto liveLfnDeletedShort = WithShort(LfnEntries(name27, uint8_t(sum + 7)), Deleted(shortEntry));
  EXPECT_TRUE(Choose(liveLfnDeletedShort, false).ValidLfn);
  EXPECT_EQ(Choose(liveLfnDeletedShort, false).Name, "Quarterly report final.docx");

  // No long name at all.
  EXPECT_EQ(Choose({shortEntry}, false).Name, "QUARTE~1.DOC");

  // Blanks around a long name are trimmed.
  auto padded = WithShort(LfnEntries(u"  spaced  ", sum), shortEntry);
  EXPECT_EQ(Choose(padded, false).Name, "spaced");
}

// Deleted long-name entries have lost their order numbers: their name is taken only when it is whole
// and belongs to the short entry after it, else the short name stands.
TEST(Fat32Names, DeletedLongNamesAreTakenOnlyWholeAndTheirs) {
  const TEntry report5 = ShortEntry("REPORT~5PDF", 0x20, 9, 1500);
  const TEntry report1 = ShortEntry("REPORT~1PDF", 0x20, 9, 1500);
  const TEntry holiday = ShortEntry("HOLIDA~1JPG", 0x20, 9, 1500);
  // Builds a deleted run carrying the checksum of the owner's live short entry.
  const auto lfn = [](const std::u16string& name, const TEntry& owner) {
    return Deleted(LfnEntries(name, test::Checksum11(owner)));
  };
  const auto lastPartOnly = [&](const std::u16string& name, const TEntry& owner) {
    auto parts = lfn(name, owner);
    parts.erase(parts.begin());  // the part stored first: the name's end
    return parts;
  };
  auto mixed = lfn(u"report_005.pdf", report5);
  // Changing the checksum byte of the part holding the name's end makes that part look like
  // another file's.
  mixed[0][13] ^= 0x55;  // the end of the name from another file's entries
  auto mixedFirst = lfn(u"holiday in spain.jpg", holiday);
  const auto reportStart = lastPartOnly(u"report_005.pdf", report5);
  // Holiday's whole run followed by report's run without its end: parts of two names ahead of one
  // short entry.
  mixedFirst.insert(mixedFirst.end(), reportStart.begin(), reportStart.end());
  // A run missing its end part is refused wherever it stands. A whole one-part name of 13
  // characters is refused when FollowsEntry is false and taken when it is true. A name whose
  // extension differs from the short name's is refused, unless it starts with a dot or its
  // extension holds a character the short name cannot.
  struct TCase {
    const char* Name;
    std::vector<TEntry> Lfn;
    TEntry Owner;
    bool FollowsEntry;
    const char* Expected;
  } cases[] = {
      {"whole", lfn(u"report_005.pdf", report5), report5, false, "report_005.pdf"},
      {"end in a cluster not read", lastPartOnly(u"report_005.pdf", report5), report5, false, "_EPORT~5.PDF"},
      {"end overwritten by another entry", lastPartOnly(u"report_005.pdf", report5), report5, true, "_EPORT~5.PDF"},
      {"cut at a dot", lastPartOnly(u"report_2023_q.pdf", report5), report5, true, "_EPORT~5.PDF"},
      {"13 characters at the start of data", lfn(u"report_05.pdf", report1), report1, false, "_EPORT~1.PDF"},
      {"13 characters after an entry", lfn(u"report_05.pdf", report1), report1, true, "report_05.pdf"},
      {"another file's long name", lfn(u"holiday.jpg", holiday), report1, true, "_EPORT~1.PDF"},
      {"parts of two files", mixed, report5, true, "_EPORT~5.PDF"},
      {"parts of two files, whole-looking", mixedFirst, report5, true, "_EPORT~5.PDF"},
      {"another extension", lfn(u"report.txt", report1), report1, true, "_EPORT~1.PDF"},
      {"a name starting with a dot", lfn(u".report.pdf", report1), report1, true, ".report.pdf"},
      {"an extension the short name cannot hold", lfn(u"report.p\u00e9f", report1), report1, true, "report.p\u00e9f"},
  };
  for (const TCase& c : cases) {
    std::vector<TEntry> entries = c.Lfn;
    // The owner goes last and deleted, as a short entry follows its long-name parts in the data.
    entries.push_back(Deleted(c.Owner));
    EXPECT_EQ(Choose(entries, false, c.FollowsEntry).Name, c.Expected) << c.Name;
  }
}

TEST(Fat32Names, LongNamesAreUtf16AcrossParts) {
  TEntry shortEntry = ShortEntry("ABCDEF~1TXT", 0x20, 5, 100);
  uint8_t sum = test::Checksum11(shortEntry);
  // 12 characters, then a surrogate pair split between part 1 and part 2.
  std::u16string name = u"abcdefghijkl\U0001F600 é 日本.txt";
  // The surrogate pair is split across two parts and must be joined before conversion, in live and
  // deleted runs alike, to give one emoji in UTF-8.
  EXPECT_EQ(Choose(WithShort(LfnEntries(name, sum), shortEntry), false).Name, "abcdefghijkl😀 é 日本.txt");
  EXPECT_EQ(Choose(WithShort(Deleted(LfnEntries(name, sum)), Deleted(shortEntry)), false).Name,
            "abcdefghijkl😀 é 日本.txt");
}

struct TDecodeFixture : ::testing::Test {
  // 512-byte clusters with the data area at 0x10000 keep offsets easy to check; the logger keeps
  // every debug line for the log test.
  TDecodeFixture() {
    Context.ClusterSize = 512;
    Context.DataOffset = 0x10000;
    Context.Logger = [this](const std::string& line) { Lines.push_back(line); };
  }
  // Concatenates the entries, pads with zeros to whole 512-byte clusters and numbers them from
  // cluster onward. For example, 9 entries (288 bytes) become one cluster, whose zero tail acts as
  // the end marker.
  TClusterData Directory(const std::vector<TEntry>& entries, uint32_t cluster = 2) {
    TClusterData data;
    for (const TEntry& e : entries) data.Data.insert(data.Data.end(), e.begin(), e.end());
    data.Data.resize((data.Data.size() + 511) / 512 * 512, 0);
    for (size_t i = 0; i < data.Data.size() / 512; ++i) data.Clusters.push_back(cluster + uint32_t(i));
    return data;
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const TFoundFile& f : Context.Found) paths.push_back(f.FullPath);
    return paths;
  }
  TFat32ScanContext Context;
  std::vector<std::string> Lines;
};

// Each short entry sees the long-name entries stored right before it, and only those: a dot entry,
// a volume label and every short entry start the run anew, and the walk ends at the end marker.
TEST_F(TDecodeFixture, TheWalkHandsEachShortEntryItsOwnLongName) {
  const TEntry file = ShortEntry("LONGNA~1TXT", 0x20, 5, 10);
  const TEntry label = ShortEntry("MYVOLUME   ", 0x08, 0, 0);
  const TEntry plain = ShortEntry("PLAIN   TXT", 0x20, 6, 10);
  TEntry dotWithLfnAttr = LfnEntries(u"stray", 0)[0];
  // A first byte of '.' on an entry with the long-name attribute sends it to the short-entry
  // callback, not the long-name one.
  dotWithLfnAttr[0] = '.';
  std::vector<TEntry> entries = LfnEntries(u"Long name of a file.txt", ShortNameChecksum(file));
  entries.push_back(file);
  for (const TEntry& e : LfnEntries(u"lost", 0)) entries.push_back(e);
  entries.push_back(label);
  for (const TEntry& e : LfnEntries(u"stray", 0)) entries.push_back(e);
  entries.push_back(dotWithLfnAttr);
  entries.push_back(plain);
  // An all-zero entry ends the walk, so AFTER is never seen.
  entries.push_back(TEntry(32, 0));
  entries.push_back(ShortEntry("AFTER   TXT", 0x20, 9, 10));
  std::vector<std::string> texts, seen;
  WalkDirectoryEntries(
      Directory(entries),
      [&](size_t, std::span<const uint8_t>, const std::u16string& text, const TLfnState&) { texts.push_back(Utf16ToUtf8(text)); },
      [&](size_t index, std::span<const uint8_t> entry, const TLfnState& state) {
        const std::string name = entry[0] == '.' ? "dot" : ChooseEntryName(entry, false, state).Name;
        seen.push_back(std::to_string(index) + " " + name + " " + std::to_string(state.RawParts.size()));
      });
  // The long-name callback gets each part's text in storage order, so the 23-character name
  // arrives as its last 10 characters, then its first 13.
  EXPECT_EQ(texts, (std::vector<std::string>{"a file.txt", "Long name of ", "lost", "stray"}));
  // Index, chosen name and raw part count for each short entry. The label sees the one "lost"
  // part, the dot entry sees only "stray", and PLAIN sees none because the dot entry started a new
  // run.
  EXPECT_EQ(seen, (std::vector<std::string>{"2 Long name of a file.txt 2", "4 MYVOLUME 1", "6 dot 1", "7 PLAIN.TXT 0"}));
}

TEST_F(TDecodeFixture, AddsDeletedFilesOnly) {
  TEntry live = ShortEntry("LIVE    TXT", 0x20, 5, 10);
  // Date 0x5A21 has year field 45, month 1 and day 1, and time 0x6000 has hour 12. Together they
  // give the 2025-01-01 12:00:00 checked below.
  TEntry gone = ShortEntry("GONE    TXT", 0x20, 6, 10, 0x5A21, 0x6000);
  TEntry goneDir = ShortEntry("OLDDIR     ", 0x10, 7, 0);
  TEntry empty = ShortEntry("EMPTY   TXT", 0x20, 0, 0);
  TEntry label = ShortEntry("MYVOLUME   ", 0x08, 0, 0);
  TEntry after = ShortEntry("AFTER   TXT", 0x20, 9, 10);
  std::vector<TEntry> entries = {ShortEntry(".          ", 0x10, 2, 0), label,       live, Deleted(gone),
                                 Deleted(goneDir),  Deleted(empty), TEntry(32, 0),
                                 Deleted(after)};
  DecodeDirectoryEntries(Context, Directory(entries), "/Docs", false);
  ASSERT_EQ(Context.Found.size(), 1u);  // not the folder, the empty file or what follows 0x00
  const TFoundFile& f = Context.Found[0];
  EXPECT_EQ(f.FullPath, "/Docs/_ONE.TXT");
  // GONE is entry 3, 96 bytes past the data area: 96 / 32 + 3 = 6.
  EXPECT_EQ(f.Inode, std::to_string((0x10000 + 3 * 32 - 0x10000) / 32 + 3));
  EXPECT_TRUE(f.IsDeleted);
  EXPECT_FALSE(f.IsDir);
  EXPECT_EQ(f.FileType, "r/r");
  EXPECT_EQ(f.SizeBytes, 10);
  EXPECT_TRUE(f.HasModDate);
  EXPECT_EQ(FormatDateTimeText(f.ModDateUtc), "2025-01-01 12:00:00");
  // The fixture's context has read no FAT, so the file's condition cannot be judged.
  EXPECT_EQ(f.DamageText, "Unknown");
  EXPECT_EQ(f.DamageScore, -1);
}

TEST_F(TDecodeFixture, EveryFileOfADeletedFolderCountsAsDeleted) {
  // Date 0 fails to decode, so the file has no modification date and an empty timestamp. It is
  // listed at all only because the folder is passed as deleted.
  TEntry live = ShortEntry("LIVE    TXT", 0x20, 5, 10, 0);
  DecodeDirectoryEntries(Context, Directory({live}), "/Old", true);
  ASSERT_EQ(Paths(), std::vector<std::string>{"/Old/LIVE.TXT"});
  EXPECT_FALSE(Context.Found[0].HasModDate);
  EXPECT_EQ(Context.Found[0].ModDateUtc, TTimestamp{});
}

TEST_F(TDecodeFixture, SystemPathsAndMasks) {
  TEntry doc = Deleted(ShortEntry("REPORT  DOC", 0x20, 5, 10));
  TEntry jpg = Deleted(ShortEntry("PHOTO   JPG", 0x20, 6, 10));
  Context.Masks = {"*.jpg"};
  // The root is given the empty parent path. The mask drops REPORT.DOC, and the system folder's
  // listing is dropped whole.
  DecodeDirectoryEntries(Context, Directory({doc, jpg}), "", false);
  DecodeDirectoryEntries(Context, Directory({jpg}, 40), "/System Volume Information", false);
  EXPECT_EQ(Paths(), std::vector<std::string>{"/_HOTO.JPG"});

  Context.WhereMode = swRecycleBin;  // nothing is a system path there
  DecodeDirectoryEntries(Context, Directory({jpg}, 40), "/$RECYCLE.BIN", false);
  EXPECT_EQ(Paths().back(), "/$RECYCLE.BIN/_HOTO.JPG");

  Context.Masks = {"[a-"};
  // An unparsable mask makes the decode throw.
  EXPECT_THROW(DecodeDirectoryEntries(Context, Directory({doc}, 50), "", false), TVantrelError);
}

TEST_F(TDecodeFixture, DuplicateKeysIgnoreAsciiCase) {
  TFatDirItem item;
  item.Name = "File.TXT";
  item.StartCluster = 5;
  item.Attr = 0x20;
  item.EntryOffset = 0x10000;
  item.IsDeleted = true;
  AddDeletedFatFile(Context, item, "/A");
  item.Name = "FILE.txt";
  // Same parent and name apart from ASCII case, so the second call adds nothing.
  AddDeletedFatFile(Context, item, "/a");
  EXPECT_EQ(Context.Found.size(), 1u);
  item.IsDeleted = false;
  item.EntryOffset += 32;
  // A live item at a new offset is not added either.
  AddDeletedFatFile(Context, item, "/A");
  EXPECT_EQ(Context.Found.size(), 1u);
}

TEST_F(TDecodeFixture, LogLinesOfDeletedEntries) {
  // Start cluster 0x10005 uses the high 16-bit half of the cluster field; the log shows the whole
  // value, 65541.
  TEntry shortEntry = ShortEntry("NOTES   TXT", 0x20, 0x10005, 700);
  auto lfn = Deleted(LfnEntries(u"notes.txt", test::Checksum11(shortEntry)));
  std::vector<TEntry> entries = lfn;
  entries.push_back(Deleted(shortEntry));
  DecodeDirectoryEntries(Context, Directory(entries), "/Docs", false);
  ASSERT_EQ(Lines.size(), 3u);
  // The order byte overwritten with 0xE5 has low five bits 5, hence seqnum=5. off=65536 is the
  // start of the data area.
  EXPECT_EQ(Lines[0].rfind("FAT32 DBG lfn entry: parent=\"/Docs\" idx=0 off=65536 seq=E5 seqnum=5 chk=", 0), 0u)
      << Lines[0];
  EXPECT_NE(Lines[0].find(" text=\"notes.txt\" entry=E5 6E 00 6F 00 "), std::string::npos) << Lines[0];
  EXPECT_EQ(Lines[1].rfind("FAT32 DBG file entry: parent=\"/Docs\" idx=1 off=65568 deleted=True short=\"_OTES.TXT\" "
                           "chosen=\"notes.txt\" valid_lfn=False wantseq=0 raw_parts=1 raw_lfn=\"notes.txt\" "
                           "deleted_lfn=\"notes.txt\" deleted_marker=True chk=00 attr=20 start=65541 size=700 "
                           "entry=E5 4F 54 45 53 20 20 20 54 58 54 20",
                           0),
            0u)
      << Lines[1];
  EXPECT_EQ(Lines[2], "FAT32 DBG lfn raw part[0]: \"notes.txt\"");
  ASSERT_EQ(Context.Found.size(), 1u);
  EXPECT_EQ(Context.Found[0].FullPath, "/Docs/notes.txt");
  // The short entry is entry 1, so its inode is 1 + 3 = 4.
  EXPECT_EQ(Context.Found[0].Inode, "4");
}

}  // namespace
}  // namespace vantrel
