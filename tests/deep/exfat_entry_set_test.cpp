/*
 * Tests exFAT directory entry sets by building them byte by byte. MakeSet lays out a file entry, a
 * stream extension entry and name entries, then seals them with the set checksum. The tests check
 * that ParseExfatEntrySet reads the fields and the modification time, and refuses spoiled or cut
 * sets. ParseExfatEntrySets must walk a run of entries. TExfatSetSearch gathers sets from a
 * volume's overlapping reads and lists only those lying in free clusters. Any change to a built
 * set needs Seal again, except where a bad checksum is the point of the case.
 */
#include "deep/exfat_entry_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "deep/exfat_leftover_sets.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

// Entry type codes with bit 7 set for in use; MakeSet marks a set deleted by clearing that bit,
// e.g. 0xC1 becomes 0x41.
constexpr uint8_t kFile = 0x85, kStream = 0xC0, kName = 0xC1;

// The defaults give a 17-character name, so two name entries and a 128-byte set of four entries,
// which the malformed cases' byte offsets rely on.
struct TSetSpec {
  std::u16string Name = u"holiday photo.jpg";
  bool Deleted = false;
  bool Dir = false;
  uint32_t FirstCluster = 9;
  uint64_t Valid = 5000;
  uint64_t Length = 5000;
  uint8_t Flags = 0x03;  // allocation possible, no FAT chain
  uint8_t Modified10ms = 0;
  uint8_t ModifiedUtcOffset = 0x80 | 4;  // UTC+1
};

// Writes the low bytes of value little-endian; the caller keeps at + bytes within b.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the set checksum, taken with the in-use type codes.
void Seal(std::vector<uint8_t>& b) {
  // The sum rotates right by one bit before adding each byte and skips the checksum field at bytes
  // 2-3. The first byte of each 32-byte entry is summed with bit 7 forced on. A set sealed before
  // it is marked deleted therefore still checks.
  uint16_t sum = 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (i != 2 && i != 3)
      sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (i % 32 == 0 ? b[i] | 0x80 : b[i]));
  Put(b, 2, sum, 2);
}

// An entry set as a driver writes it, then marked deleted if asked (checksum left as it was).
std::vector<uint8_t> MakeSet(const TSetSpec& spec) {
  // One name entry per 15 characters, rounded up: 17 characters give 2 entries, 41 give 3.
  const size_t names = (spec.Name.size() + 14) / 15;
  std::vector<uint8_t> b((2 + names) * 32, 0);
  b[0] = kFile;
  // Secondary count: the stream entry plus the name entries.
  b[1] = static_cast<uint8_t>(1 + names);
  Put(b, 4, spec.Dir ? 0x10 : 0x20, 2);
  // Date in the high half (year 2024 as 44 from 1980, month 3, day 9), time in the low half
  // (10:30, seconds/2 = 0).
  Put(b, 12, (uint32_t{(44 << 9) | (3 << 5) | 9} << 16) | ((10 << 11) | (30 << 5)), 4);  // 2024-03-09 10:30
  b[21] = spec.Modified10ms;
  b[23] = spec.ModifiedUtcOffset;
  // A different zone here shows up if the parser took the access offset for the modification's.
  b[24] = 0x80 | 8;  // the last access in UTC+2: not the modification's zone
  b[32] = kStream;
  b[33] = spec.Flags;
  // Name length counts UTF-16 characters, not bytes.
  b[35] = static_cast<uint8_t>(spec.Name.size());
  Put(b, 40, spec.Valid, 8);
  Put(b, 52, spec.FirstCluster, 4);
  Put(b, 56, spec.Length, 8);
  for (size_t k = 0; k < names; ++k) b[(2 + k) * 32] = kName;
  // Character k goes to entry 2 + k/15 at byte 2 + 2*(k%15): k = 16 lands in entry 3, byte 4.
  for (size_t k = 0; k < spec.Name.size(); ++k) Put(b, (2 + k / 15) * 32 + 2 + (k % 15) * 2, spec.Name[k], 2);
  Seal(b);
  // Clearing bit 7 after sealing leaves the checksum as the live set had it.
  if (spec.Deleted)
    for (size_t at = 0; at < b.size(); at += 32) b[at] &= 0x7F;
  return b;
}

TEST(ExfatEntrySet, ReadsWhatTheSetSays) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    TSetSpec spec;
    spec.Deleted = deleted;
    spec.Name = u"a name longer than fifteen characters.jpg";
    spec.Valid = 4000;
    const std::vector<uint8_t> bytes = MakeSet(spec);
    TExfatEntrySet set;
    ASSERT_TRUE(ParseExfatEntrySet(bytes, set));
    EXPECT_EQ(set.Name, "a name longer than fifteen characters.jpg");
    // The 41-character name takes three name entries, so file + stream + 3 = 5.
    EXPECT_EQ(set.Entries, 5u);
    EXPECT_EQ(set.Deleted, deleted);
    EXPECT_FALSE(set.IsDir);
    EXPECT_TRUE(set.NoFatChain);
    EXPECT_EQ(set.FirstCluster, 9u);
    EXPECT_EQ(set.ValidDataLength, 4000u);
    EXPECT_EQ(set.DataLength, 5000u);
    ASSERT_TRUE(set.HasModDate);
    TTimestamp expected{};
    // Stored local 10:30 at UTC+1 comes back as 9:30.
    ASSERT_TRUE(TryEncodeDateTime(2024, 3, 9, 9, 30, 0, 0, expected));
    EXPECT_EQ(set.ModDate, expected);
  }
}

// The modification time: two-second field, 10 ms increment (the odd second and the hundredths) and
// the zone it was written in.
TEST(ExfatEntrySet, TimesKeepTheirHundredthsAndZone) {
  // Increment 100 adds one second, 199 adds 1.99 s, 57 adds 570 ms. Offset 0x00 has no valid bit,
  // so 10:30 stays. 0x7C is -4 quarter-hours, so UTC-1 gives 11:30.
  struct TCase {
    uint8_t Increment, Offset;
    int Hour, Second, Millisecond;
  } cases[] = {
      {0, 0x80 | 4, 9, 0, 0},    {100, 0x80 | 4, 9, 1, 0}, {199, 0x80 | 4, 9, 1, 990},
      {57, 0x80 | 4, 9, 0, 570}, {0, 0x00, 10, 0, 0},      {0, 0x80 | 0x7C, 11, 0, 0},  // no zone; UTC-1
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Increment) << " " << int(c.Offset));
    TSetSpec spec;
    spec.Modified10ms = c.Increment;
    spec.ModifiedUtcOffset = c.Offset;
    TExfatEntrySet set;
    ASSERT_TRUE(ParseExfatEntrySet(MakeSet(spec), set));
    TTimestamp expected{};
    ASSERT_TRUE(TryEncodeDateTime(2024, 3, 9, c.Hour, 30, c.Second, c.Millisecond, expected));
    EXPECT_EQ(set.ModDate, expected);
  }
}

TEST(ExfatEntrySet, MalformedSetsAreRefused) {
  struct TCase {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Spoil;
  };
  // Each case but the first keeps the checksum right, so that only its own fault is tested.
  const TCase cases[] = {
      {"checksum", [](auto& b) { b[70] ^= 1; }},
      {"one entry deleted, the others not", [](auto& b) { b[64] = 0x41; }},
      {"stream entry missing", [](auto& b) { b[32] = kName; }},
      {"secondary count too small", [](auto& b) { b[1] = 1; }},
      {"secondary count past the span", [](auto& b) { b[1] = 4; }},
      {"name longer than its entries", [](auto& b) { b[35] = 40; }},
      {"empty name", [](auto& b) { b[35] = 0; }},
      {"slash in the name", [](auto& b) { b[66] = '/'; }},
      {"valid length past the length", [](auto& b) { b[47] = 1; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> bytes = MakeSet({});
    c.Spoil(bytes);
    // Reseals so each later case fails on its own fault, not on the checksum.
    if (&c != &cases[0]) Seal(bytes);
    TExfatEntrySet set;
    EXPECT_FALSE(ParseExfatEntrySet(bytes, set));
  }
  // A set cut by the span's end is never read past it.
  const std::vector<uint8_t> whole = MakeSet({});
  // Every prefix from empty up to one byte short must be refused.
  for (size_t size = 0; size < whole.size(); ++size) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    TExfatEntrySet set;
    EXPECT_FALSE(ParseExfatEntrySet(cut, set)) << size;
  }
}

TEST(ExfatEntrySet, AWalkPassesOtherEntriesAndEndsAtTheEndOrAMalformedSet) {
  std::vector<uint8_t> bytes(32, 0);
  // In use but not a file entry, so the walk passes over it.
  bytes[0] = 0x83;  // a volume label entry
  const auto append = [&](const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
  append(MakeSet({.Name = u"first.txt"}));
  append(MakeSet({.Name = u"second.txt", .Deleted = true}));
  std::vector<uint8_t> spoiled = MakeSet({.Name = u"spoiled.txt"});
  spoiled[70] ^= 1;
  append(spoiled);
  append(MakeSet({.Name = u"after.txt"}));
  std::vector<TExfatEntrySet> sets = ParseExfatEntrySets(bytes);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].Name, "first.txt");
  EXPECT_EQ(sets[0].Offset, 32u);
  EXPECT_EQ(sets[1].Name, "second.txt");
  // first.txt needs one name entry, so its set is 3 × 32 = 96 bytes. The spoiled checksum stops
  // the walk, so after.txt is never reached.
  EXPECT_EQ(sets[1].Offset, 32u + 96);

  std::vector<uint8_t> ended = MakeSet({.Name = u"first.txt"});
  // A zero type byte ends the directory, so later.txt is not read.
  ended.resize(ended.size() + 32, 0);  // the end of the directory
  const std::vector<uint8_t> later = MakeSet({.Name = u"later.txt"});
  ended.insert(ended.end(), later.begin(), later.end());
  EXPECT_EQ(ParseExfatEntrySets(ended).size(), 1u);
}

// A heap of 4 KiB clusters from byte 8192 of the volume: the folder "Trip" (cluster 5) holds two
// files, one of them deleted; a file lies in cluster 7, no found folder's; a set in cluster 8 is the
// current file system's.
TEST(ExfatSetSearch, FoldersFromTheSetsAndOnlyFreeClusters) {
  constexpr uint64_t kHeap = 8192, kCluster = 4096;
  std::vector<uint8_t> volume(kHeap + 10 * kCluster, 0);
  const auto place = [&](uint32_t cluster, size_t slot, const std::vector<uint8_t>& set) {
    // Heap clusters are numbered from 2: cluster 5 starts 3 × 4096 bytes into the heap.
    const uint64_t at = kHeap + (cluster - 2) * kCluster + slot * 32;
    std::copy(set.begin(), set.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
  };
  place(4, 0, MakeSet({.Name = u"Trip", .Dir = true, .FirstCluster = 5, .Valid = 4096, .Length = 4096}));
  place(5, 0, MakeSet({.Name = u"beach.jpg", .FirstCluster = 9, .Valid = 3000, .Length = 3000}));
  place(5, 15, MakeSet({.Name = u"gone.jpg", .Deleted = true, .FirstCluster = 10, .Valid = 10, .Length = 10}));
  place(7, 0, MakeSet({.Name = u"alone.txt", .FirstCluster = 11, .Valid = 10, .Length = 10}));
  place(8, 0, MakeSet({.Name = u"current.txt", .FirstCluster = 3, .Valid = 10, .Length = 10}));

  TExfatSetSearch search;
  constexpr uint64_t kBase = 1 << 20;  // the volume's place in the source
  // The reads advance 512 bytes but span up to 64 KiB and overlap. Count must still be 5, one per
  // placed set.
  for (size_t at = 0; at < volume.size(); at += 512)
    search.Look(kBase + at, TBytes(volume).subspan(at, std::min<size_t>(volume.size() - at, 65536)));
  EXPECT_EQ(search.Count(), 5u);

  TVolumeBitmap bitmap;
  bitmap.Loaded = true;
  // Bit 6 of byte 0 is cluster 2 + 6 = 8.
  bitmap.Bytes = {0x40, 0x00};  // cluster 8 in use
  bitmap.ClusterCount = 10;
  TExfatSetVolume target;
  target.Offset = kBase;
  target.Length = volume.size();
  target.HeapOffset = kHeap;
  target.ClusterSize = kCluster;
  target.ClusterCount = 10;
  target.VolumeIndex = 2;
  target.Bitmap = &bitmap;
  uint64_t found = 0;
  const std::vector<TFoundFile> files = search.Results(target, {"*"}, found);
  // current.txt in the used cluster 8 is dropped; the four others count, the Trip folder among
  // them.
  EXPECT_EQ(found, 4u);
  std::vector<std::string> paths;
  for (const TFoundFile& f : files) paths.push_back(f.FullPath);
  // Folders with no found parent are named by the cluster holding their set: Trip's set is in
  // cluster 4, alone.txt's in 7.
  EXPECT_EQ(paths, (std::vector<std::string>{"Lost files (earlier file system)/Lost folder 4/Trip/beach.jpg",
                                             "Lost files (earlier file system)/Lost folder 4/Trip/gone.jpg",
                                             "Lost files (earlier file system)/Lost folder 7/alone.txt"}));
  // Inode is the set's byte offset in the volume over 32: (8192 + 12288) / 32 = 640.
  EXPECT_EQ(files[0].Inode, std::to_string((kHeap + 3 * kCluster) / 32));
  EXPECT_EQ(files[0].SizeBytes, 3000);
  EXPECT_EQ(files[0].Volume, 2);
  EXPECT_EQ(files[0].FoundBy, TFoundBy::Directory);
  EXPECT_EQ(files[0].DamageText, "Excellent");
  // Only alone.txt matches, since current.txt was already excluded.
  EXPECT_EQ(search.Results(target, {"*.txt"}, found).size(), 1u);
}

}  // namespace
}  // namespace vantrel
