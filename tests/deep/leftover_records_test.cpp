#include "deep/leftover_records.h"

#include <gtest/gtest.h>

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
      {"an extension record", [](auto& r) { PutLE(r, 0x20, 77, 8); }},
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

}  // namespace
}  // namespace vantrel
