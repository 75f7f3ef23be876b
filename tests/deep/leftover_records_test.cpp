#include "deep/leftover_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "record_builder.h"

namespace vantrel {
namespace {

using test::PutLE;
using test::TRecordBuilder;

constexpr uint64_t kFileTime = 133000000000000000ull;

// A record as a volume leaves it: its allocated size and number set, sector ends protected.
std::vector<uint8_t> Finished(const TRecordBuilder& builder, uint32_t number, size_t size = 1024) {
  std::vector<uint8_t> record = builder.Build();
  PutLE(record, 0x1C, size, 4);
  PutLE(record, 0x2C, number, 4);
  return record;
}

TRecordBuilder PhotoRecord() {
  TRecordBuilder b(0x0001);
  b.StandardInformation(kFileTime)
      .FileName(70, u"BEACH~1.JPG", 2)
      .FileName(70, u"beach photo.jpg", 1)
      .NonResident(0x80, 10000, {0x21, 0x03, 0x40, 0x01, 0x00});  // 3 clusters at 320
  return b;
}

TEST(LeftoverRecord, ParsesNameParentTimeSizeAndRuns) {
  std::vector<uint8_t> scratch;
  TParsedRecord parsed;
  ASSERT_TRUE(ParseLeftoverRecord(Finished(PhotoRecord(), 81), scratch, parsed));
  EXPECT_EQ(parsed.Name, "beach photo.jpg");  // the Win32 name over the DOS one
  EXPECT_EQ(parsed.Parent, 70u);
  EXPECT_EQ(parsed.ParentSequence, 7);
  EXPECT_EQ(parsed.RecordNumber, 81u);
  EXPECT_TRUE(parsed.InUse);
  EXPECT_FALSE(parsed.IsDir);
  EXPECT_TRUE(parsed.HasData);
  EXPECT_FALSE(parsed.Resident);
  EXPECT_EQ(parsed.Size, 10000);
  EXPECT_TRUE(parsed.HasModDate);
  ASSERT_EQ(parsed.Runs.size(), 1u);
  EXPECT_EQ(parsed.Runs[0], (TNtfsMftRun{0, 320, 3}));

  // An extension record is kept for its base: what it holds, and which record that is.
  std::vector<uint8_t> extension = Finished(PhotoRecord(), 83);
  PutLE(extension, 0x20, 81 | uint64_t{4} << 48, 8);
  ASSERT_TRUE(ParseLeftoverRecord(extension, scratch, parsed));
  EXPECT_TRUE(parsed.IsExtension);
  EXPECT_EQ(parsed.BaseRecord, 81u);
  EXPECT_EQ(parsed.BaseSequence, 4);

  TRecordBuilder small(0x0000);
  small.FileName(5, u"note.txt", 3).Resident(0x80, {'h', 'i', '!'});
  ASSERT_TRUE(ParseLeftoverRecord(Finished(small, 90), scratch, parsed));
  EXPECT_TRUE(parsed.Resident);
  EXPECT_EQ(parsed.Size, 3);
  EXPECT_FALSE(parsed.InUse);
}

// Only a record whose sectors belong together and whose header is sane is trusted.
TEST(LeftoverRecord, RejectsTornAndInsaneRecords) {
  const std::vector<uint8_t> good = Finished(PhotoRecord(), 81);
  struct TCase {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Spoil;
  };
  const std::vector<TCase> cases = {
      {"second sector from another record", [](auto& r) { r[1022] ^= 0xFF; }},
      {"update sequence count", [](auto& r) { PutLE(r, 6, 2, 2); }},
      {"update sequence array past the first attribute", [](auto& r) { PutLE(r, 4, 0x36, 2); }},
      {"allocated size 3000", [](auto& r) { PutLE(r, 0x1C, 3000, 4); }},
      {"allocated size past the bytes", [](auto& r) { PutLE(r, 0x1C, 2048, 4); }},
      {"used size past the record", [](auto& r) { PutLE(r, 0x18, 1500, 4); }},
      {"first attribute past the used size", [](auto& r) { PutLE(r, 0x14, 1020, 2); }},
      {"no signature", [](auto& r) { r[0] = 'B'; }},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> record = good;
    c.Spoil(record);
    std::vector<uint8_t> scratch;
    TParsedRecord parsed;
    EXPECT_FALSE(ParseLeftoverRecord(record, scratch, parsed)) << c.What;
  }
  TRecordBuilder nameless(0x0001);
  nameless.StandardInformation(kFileTime);
  std::vector<uint8_t> scratch;
  TParsedRecord parsed;
  EXPECT_FALSE(ParseLeftoverRecord(Finished(nameless, 82), scratch, parsed)) << "no name";
}

// Paths come from the folders found beside the files; a broken chain goes under the missing
// folder's number; records inside the current MFT are the current file system's.
TEST(LeftoverRecord, ResultsBuildPathsAmongFoundRecords) {
  std::vector<uint8_t> area(16 * 1024, 0);
  auto place = [&area](size_t slot, const std::vector<uint8_t>& record) {
    std::copy(record.begin(), record.end(), area.begin() + static_cast<std::ptrdiff_t>(slot * 1024));
  };
  TRecordBuilder photos(0x0003);
  photos.FileName(5, u"Photos", 1);
  TRecordBuilder trip(0x0003);
  trip.FileName(70, u"Trip", 1);
  place(0, Finished(photos, 70));
  place(1, Finished(trip, 71));
  TRecordBuilder inTrip(0x0001);
  inTrip.FileName(71, u"a.jpg", 1).NonResident(0x80, 100, {0x11, 0x01, 0x10, 0x00});
  place(2, Finished(inTrip, 72));
  TRecordBuilder orphan(0x0001);
  orphan.FileName(99, u"b.txt", 1).Resident(0x80, {'x'});
  place(3, Finished(orphan, 73));
  TRecordBuilder current(0x0001);
  current.FileName(5, u"now.txt", 1).Resident(0x80, {'y'});
  place(8, Finished(current, 74));
  TRecordBuilder system(0x0001);
  system.FileName(5, u"$LogFile", 3).Resident(0x80, {'z'});
  place(9, Finished(system, 2));

  TLeftoverRecordSearch search;
  for (uint64_t offset = 0; offset < area.size(); offset += 512)
    search.Look(4096 + offset, TBytes(area).subspan(offset));
  EXPECT_EQ(search.Count(), 6u);

  TLeftoverVolume volume;
  volume.Offset = 0;
  volume.Length = 1 << 20;
  volume.ClusterSize = 4096;
  volume.VolumeIndex = 2;
  volume.CurrentMft = {{4096 + 8 * 1024, 4096 + 9 * 1024}};
  TLeftoverCounts counts;
  const std::vector<TFoundFile> files = search.Results(volume, {"*"}, false, counts);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].FullPath, "Lost files (earlier file system)/Photos/Trip/a.jpg");
  EXPECT_EQ(files[0].Inode, std::to_string((4096 + 2 * 1024) / 512));
  EXPECT_EQ(files[0].FoundBy, TFoundBy::LeftoverRecord);
  EXPECT_EQ(files[0].Volume, 2);
  EXPECT_EQ(files[0].DamageText, "Unknown");  // no bitmap
  EXPECT_EQ(files[1].FullPath, "Lost files (earlier file system)/Lost files/99/b.txt");
  EXPECT_EQ(files[1].DamageText, "Excellent (resident)");
  EXPECT_EQ(counts.Found, 5u);

  // The bitmap of the volume as it is now grades the old clusters.
  TVolumeBitmap bitmap;
  bitmap.Loaded = true;
  bitmap.Bytes.assign(8, 0);
  bitmap.Bytes[2] = 0x01;  // cluster 16 in use by a new file
  volume.Bitmap = &bitmap;
  TLeftoverCounts again;
  EXPECT_EQ(search.Results(volume, {"*.jpg"}, false, again).at(0).DamageText, "Overwritten");
  EXPECT_EQ(again.MaskRejected, 1u);
}

// An $ATTRIBUTE_LIST entry: the attribute's type and lowest VCN, the record holding it.
std::vector<uint8_t> ListEntry(uint32_t type, uint64_t record, uint16_t sequence, uint64_t lowestVcn = 0) {
  std::vector<uint8_t> entry(32);
  PutLE(entry, 0, type, 4);
  PutLE(entry, 4, 32, 2);
  PutLE(entry, 7, 26, 1);
  PutLE(entry, 8, lowestVcn, 8);
  PutLE(entry, 16, record | uint64_t{sequence} << 48, 8);
  return entry;
}

// A record as it lies in an old MFT: its number, its sequence, and for an extension its base.
std::vector<uint8_t> Placed(const TRecordBuilder& builder, uint32_t number, uint16_t sequence, uint64_t base = 0,
                            uint16_t baseSequence = 0) {
  std::vector<uint8_t> record = Finished(builder, number);
  PutLE(record, 0x10, sequence, 2);
  if (base != 0) PutLE(record, 0x20, base | uint64_t{baseSequence} << 48, 8);
  return record;
}

// A film whose record overflowed: base record 80 (sequence 3) keeps its DOS name and an attribute
// list; record 81 holds its Win32 name, 82 the first four clusters of its data (at 100), 83 the
// next four (at 200). Slot 0 is its folder. Each case spoils one thing; the list is what ties
// the records together, and a part missing or contradicting the rest is said in the condition.
TEST(LeftoverRecord, JoinsTheExtensionRecordsItsListNames) {
  struct TCase {
    const char* What;
    std::vector<std::vector<uint8_t>> List;  // entries beyond the base's own
    std::function<void(std::vector<std::vector<uint8_t>>&)> Spoil;  // of the slots
    const char* Name;
    const char* Condition;
    std::vector<size_t> Slots;  // in the inode, base first
  };
  const std::vector<std::vector<uint8_t>> list = {ListEntry(0x30, 81, 1), ListEntry(0x80, 82, 2),
                                                  ListEntry(0x80, 83, 1, 4)};
  const auto none = [](auto&) {};
  const std::vector<TCase> cases = {
      {"whole", list, none, "movie.mkv", "Excellent", {1, 3, 4, 2}},
      {"data extension missing", list, [](auto& s) { s[4].assign(1024, 0); }, "movie.mkv", kRecordPartMissingText,
       {1, 3, 2}},
      {"name extension missing", list, [](auto& s) { s[2].assign(1024, 0); }, "MOVIE~1.MKV", kRecordPartMissingText,
       {1, 3, 4}},
      {"an extension reused since: another sequence", list,
       [](auto& s) { PutLE(s[4], 0x10, 2, 2); }, "movie.mkv", kRecordPartMissingText, {1, 3, 2}},
      {"an extension of an earlier file at that number",
       list, [](auto& s) { PutLE(s[4], 0x20, 80 | uint64_t{2} << 48, 8); }, "movie.mkv", kRecordPartMissingText, {1, 3, 2}},
      {"a record naming the base that the list does not name", {ListEntry(0x30, 81, 1), ListEntry(0x80, 82, 2)},
       none, "movie.mkv", kRecordPartMissingText, {1, 3, 2}},
      {"the list naming the base, and one record twice",
       {ListEntry(0x10, 80, 3), ListEntry(0x30, 81, 1), ListEntry(0x80, 82, 2), ListEntry(0x80, 83, 1, 4),
        ListEntry(0x80, 82, 2), ListEntry(0x80, 80, 3)},
       none, "movie.mkv", "Excellent", {1, 3, 4, 2}},
      {"extents overlapping",
       list,
       [](auto& s) {
         TRecordBuilder overlap(0x0001);
         overlap.NonResident(0x80, 0, {0x11, 0x04, 0x78, 0x00}, u"", 2);  // clusters 2-5 at 120
         s[4] = Placed(overlap, 83, 1, 80, 3);
       },
       "movie.mkv", kRecordPartMissingText, {1, 3, 2}},
  };

  for (const TCase& c : cases) {
    std::vector<uint8_t> listValue;
    for (const auto& entry : c.List) listValue.insert(listValue.end(), entry.begin(), entry.end());
    TRecordBuilder folder(0x0003);
    folder.FileName(5, u"Films", 1);
    TRecordBuilder base(0x0001);
    base.StandardInformation(kFileTime).Resident(0x20, listValue).FileName(70, u"MOVIE~1.MKV", 2);
    TRecordBuilder name(0x0001);
    name.FileName(70, u"movie.mkv", 1);
    TRecordBuilder first(0x0001);
    first.NonResident(0x80, 8 * 4096, {0x11, 0x04, 0x64, 0x00});  // clusters 0-3 at 100
    TRecordBuilder second(0x0001);
    second.NonResident(0x80, 0, {0x21, 0x04, 0xC8, 0x00, 0x00}, u"", 4);  // clusters 4-7 at 200
    std::vector<std::vector<uint8_t>> slots = {Placed(folder, 70, 7), Placed(base, 80, 3), Placed(name, 81, 1, 80, 3),
                                               Placed(first, 82, 2, 80, 3), Placed(second, 83, 1, 80, 3)};
    c.Spoil(slots);

    TLeftoverRecordSearch search;
    for (size_t slot = 0; slot < slots.size(); ++slot)
      for (size_t at = 0; at < slots[slot].size(); at += 512)
        search.Look(4096 + slot * 1024 + at, TBytes(slots[slot]).subspan(at));
    TLeftoverVolume volume;
    volume.Length = 1 << 20;
    volume.ClusterSize = 4096;
    TVolumeBitmap bitmap;
    bitmap.Loaded = true;
    bitmap.Bytes.assign(64, 0);
    volume.Bitmap = &bitmap;
    TLeftoverCounts counts;
    const std::vector<TFoundFile> files = search.Results(volume, {"*"}, false, counts);
    ASSERT_EQ(files.size(), 1u) << c.What;
    EXPECT_EQ(files[0].FullPath, std::string("Lost files (earlier file system)/Films/") + c.Name) << c.What;
    EXPECT_EQ(files[0].SizeBytes, 8 * 4096) << c.What;
    EXPECT_EQ(files[0].DamageText, c.Condition) << c.What;
    std::vector<uint64_t> sectors;
    for (size_t slot : c.Slots) sectors.push_back((4096 + slot * 1024) / 512);
    EXPECT_EQ(files[0].Inode, LeftoverInode(sectors)) << c.What;
  }
}

// Recovery reads a result's records again from its inode: the base first, then only records that
// still name that base.
TEST(LeftoverRecord, ReadsTheRecordsOfAnInodeBackOnlyAsTheyWere) {
  TRecordBuilder base(0x0001);
  base.Resident(0x20, ListEntry(0x80, 82, 2)).FileName(5, u"film.mkv", 1);
  TRecordBuilder first(0x0001);
  first.NonResident(0x80, 4096, {0x11, 0x01, 0x64, 0x00});
  std::vector<uint8_t> area = Placed(base, 80, 3);
  for (const auto& record : {Placed(first, 82, 2, 80, 3), Placed(first, 83, 2, 80, 4), Placed(base, 81, 3)})
    area.insert(area.end(), record.begin(), record.end());
  const TVolumeReadAt readAt = [&area](uint64_t at, void* buffer, size_t count) {
    if (at > area.size() || count > area.size() - at) return false;
    std::memcpy(buffer, area.data() + at, count);
    return true;
  };
  struct TCase {
    const char* Inode;
    bool Reads;
  };
  for (const TCase& c : {TCase{"0,2", true}, TCase{"0", true}, TCase{"0,4", false}, TCase{"0,6", false},
                         TCase{"2,0", false}, TCase{"0,9", false}}) {
    std::vector<uint64_t> sectors;
    ASSERT_TRUE(ParseLeftoverInode(c.Inode, sectors)) << c.Inode;
    std::vector<std::vector<uint8_t>> records;
    EXPECT_EQ(ReadLeftoverRecords(readAt, sectors, records), c.Reads) << c.Inode;
  }
  std::vector<uint64_t> sectors;
  for (const char* bad : {"", "1,", ",1", "1,,2", "1;2", "-1", "1,2x"}) EXPECT_FALSE(ParseLeftoverInode(bad, sectors)) << bad;
}

}  // namespace
}  // namespace vantrel
