#include <gtest/gtest.h>

#include <cmath>

#include "ntfs/condition.h"
#include "ntfs/file_time.h"
#include "ntfs/mft_record.h"
#include "record_builder.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

using test::PutLE;
using test::TRecordBuilder;

// A bitmap of `clusters` clusters starting at cluster 0, with the first `inUse` of [start, start+n) set.
TVolumeBitmap BitmapWith(int64_t start, int64_t inUse, int64_t clusters = 200000) {
  TVolumeBitmap bitmap;
  bitmap.Bytes.assign(static_cast<size_t>(clusters / 8), 0);
  for (int64_t c = start; c < start + inUse; ++c) bitmap.Bytes[c / 8] |= static_cast<uint8_t>(1 << (c % 8));
  bitmap.Loaded = true;
  return bitmap;
}

TEST(NtfsCondition, TableOfReusedShares) {
  struct TCase {
    int64_t InUse, Examined;
    const char* Text;
    int32_t Score;
  } cases[] = {
      {0, 1000, "Excellent", 100},       {1, 1000, "Good, 0% reused", 80},   {5, 100, "Good, 5% reused", 80},
      {6, 100, "Damaged, 6% reused", 45}, {50, 100, "Damaged, 50% reused", 45}, {51, 100, "Poor, 51% reused", 15},
      {99, 100, "Poor, 99% reused", 15},  {100, 100, "Overwritten", 0},     {1, 8, "Damaged, 13% reused", 45},
      {5, 8, "Poor, 63% reused", 15},  // 62.5 rounds away from zero
  };
  for (const TCase& c : cases) {
    const TVolumeBitmap bitmap = BitmapWith(1000, c.InUse);
    const std::vector<TNtfsMftRun> runs = {{0, 1000, c.Examined}};
    const TNtfsCondition condition = AssessRunCondition(runs, bitmap);
    EXPECT_EQ(condition.Text(), c.Text) << c.InUse << "/" << c.Examined;
    EXPECT_EQ(condition.Score(), c.Score) << c.InUse << "/" << c.Examined;
  }
}

TEST(NtfsCondition, SamplesAtMost16384Clusters) {
  {
    const TVolumeBitmap bitmap = BitmapWith(100, 0);
    const std::vector<TNtfsMftRun> runs = {{0, 100, 20000}};
    EXPECT_EQ(AssessRunCondition(runs, bitmap).Text(), "Excellent sampled");
  }
  {
    const TVolumeBitmap bitmap = BitmapWith(100, 16384);  // only the tested part is in use
    const std::vector<TNtfsMftRun> runs = {{0, 100, 20000}};
    const TNtfsCondition c = AssessRunCondition(runs, bitmap);
    EXPECT_EQ(c.Text(), "Overwritten sampled");
    EXPECT_EQ(c.Score(), 0);
  }
  {
    // Two runs of 10,000: the second is tested for 6,384 clusters; its in-use tail is never seen.
    TVolumeBitmap bitmap = BitmapWith(50000 + 6384, 3616);
    const std::vector<TNtfsMftRun> runs = {{0, 20000, 10000}, {10000, 50000, 10000}};
    EXPECT_EQ(AssessRunCondition(runs, bitmap).Text(), "Excellent sampled");
  }
  {
    // The cap reached exactly at the end of a run while more runs follow: still sampled.
    const TVolumeBitmap bitmap = BitmapWith(0, 0);
    const std::vector<TNtfsMftRun> runs = {{0, 100, 16384}, {16384, 30000, 5}};
    EXPECT_EQ(AssessRunCondition(runs, bitmap).Text(), "Excellent sampled");
    const std::vector<TNtfsMftRun> alone = {{0, 100, 16384}, {16384, 0, 5}};
    EXPECT_EQ(AssessRunCondition(alone, bitmap).Text(), "Excellent");
  }
}

TEST(NtfsCondition, UnknownWhenNothingCanBeExamined) {
  const TVolumeBitmap loaded = BitmapWith(0, 0);
  EXPECT_EQ(AssessRunCondition({}, loaded).Score(), -1);
  const std::vector<TNtfsMftRun> holes = {{0, 0, 10}, {10, -5, 10}, {20, 100, 0}, {20, 100, -3}};
  EXPECT_EQ(AssessRunCondition(holes, loaded).Text(), "Unknown");
  const std::vector<TNtfsMftRun> fine = {{0, 100, 10}};
  EXPECT_EQ(AssessRunCondition(fine, TVolumeBitmap{}).Text(), "Unknown");
}

TEST(NtfsBitmap, ClusterLimits) {
  TVolumeBitmap bitmap;
  bitmap.Bytes = {0x81, 0x00};
  EXPECT_FALSE(IsClusterInUse(bitmap, 0));  // not loaded
  bitmap.Loaded = true;
  EXPECT_TRUE(IsClusterInUse(bitmap, 0));
  EXPECT_FALSE(IsClusterInUse(bitmap, 1));
  EXPECT_TRUE(IsClusterInUse(bitmap, 7));
  EXPECT_FALSE(IsClusterInUse(bitmap, 15));
  EXPECT_FALSE(IsClusterInUse(bitmap, 16));  // beyond the end counts as free
  EXPECT_FALSE(IsClusterInUse(bitmap, -1));
  EXPECT_FALSE(IsClusterInUse(bitmap, INT64_MAX));
  // Clusters near the end of the number range do not wrap into the bitmap.
  const std::vector<TNtfsMftRun> runs = {{0, INT64_MAX - 2, 10}};
  EXPECT_EQ(AssessRunCondition(runs, bitmap).Text(), "Excellent");
}

TEST(NtfsFileTime, Conversion) {
  TTimestamp value{};
  EXPECT_FALSE(FileTimeToDateTime(0, value));
  ASSERT_TRUE(FileTimeToDateTime(116444736000000000ull, value));
  EXPECT_EQ(value, UnixToDateTime(0));
  // Every 100 ns tick is kept.
  ASSERT_TRUE(FileTimeToDateTime(116444736000000000ull + 1700000007ull * 10000000ull + 1234567, value));
  EXPECT_EQ(value, UnixToDateTime(1700000007, 123456700));
  ASSERT_TRUE(FileTimeToDateTime(1, value));
  EXPECT_EQ(FormatDateTimeIso(value), "1601-01-01T00:00:00");
  ASSERT_TRUE(FileTimeToDateTime(2650467743999999999ull, value));
  EXPECT_EQ(FormatDateTimeIso(value), "9999-12-31T23:59:59");
  EXPECT_FALSE(FileTimeToDateTime(2650467744000000000ull, value));  // year 10000
  EXPECT_FALSE(FileTimeToDateTime(UINT64_MAX, value));
}

TEST(NtfsFileTime, ShownAsStoredToTheSecond) {
  struct TCase {
    uint64_t UnixSeconds;
    uint64_t Ticks;  // 100-ns units past the second
    const char* Shown;
  } cases[] = {
      {1700000000, 0, "2023-11-14T22:13:20"},         {1700000007, 9000000, "2023-11-14T22:13:27"},
      {1700003613, 4999999, "2023-11-14T23:13:33"},   {1700006399, 9999999, "2023-11-14T23:59:59"},
      {951782399, 9999999, "2000-02-28T23:59:59"},    {4102444799, 1, "2099-12-31T23:59:59"},
      {0, 1, "1970-01-01T00:00:00"},
  };
  for (const TCase& c : cases) {
    TTimestamp value{};
    ASSERT_TRUE(FileTimeToDateTime(116444736000000000ull + c.UnixSeconds * 10000000ull + c.Ticks, value));
    EXPECT_EQ(FormatDateTimeIso(value), c.Shown) << c.UnixSeconds;
  }
}

TEST(NtfsCondition, ClustersBeyondTheVolumeAreLost) {
  TVolumeBitmap bitmap = BitmapWith(0, 0, 1024);
  bitmap.ClusterCount = 1000;
  const std::vector<TNtfsMftRun> straddling = {{0, 990, 20}};
  EXPECT_EQ(AssessRunCondition(straddling, bitmap).Text(), "Damaged, 50% reused");
  const std::vector<TNtfsMftRun> outside = {{0, 5000, 4}};
  EXPECT_EQ(AssessRunCondition(outside, bitmap).Text(), "Overwritten");
  bitmap.ClusterCount = 0;  // not known: only the bitmap decides
  EXPECT_EQ(AssessRunCondition(outside, bitmap).Text(), "Excellent");
}

// Sets the lowest VCN of the first attribute of a built record (a later extent of an attribute).
std::vector<uint8_t> WithLowestVcn(std::vector<uint8_t> record, int64_t vcn) {
  PutLE(record, TRecordBuilder::kFirstAttribute + 16, static_cast<uint64_t>(vcn), 8);
  return record;
}

TEST(NtfsAssessRecord, ExtensionRecordsJoinTheBaseRecord) {
  const TVolumeBitmap bitmap = BitmapWith(3000, 5);
  const uint64_t time = 116444736000000000ull + 1700000000ull * 10000000ull;
  // The base keeps the first extent (10 clusters at 2000); the extension the next two (at 3000 and 4000).
  const auto base = TRecordBuilder(0).StandardInformation(time).NonResident(0x80, 30 * 4096, {0x21, 0x0A, 0xD0, 0x07, 0x00}).Build(false);
  const auto extension = WithLowestVcn(
      TRecordBuilder(0).NonResident(0x80, 0, {0x21, 0x0A, 0xB8, 0x0B, 0x21, 0x0A, 0xE8, 0x03, 0x00}).Build(false), 10);
  const std::vector<TBytes> records = {base, extension};
  TFileRecordAssessment a = AssessFileRecords(records, bitmap);
  EXPECT_TRUE(a.Found);
  EXPECT_EQ(a.DataSize, 30 * 4096);
  EXPECT_EQ(a.Condition.Text(), "Damaged, 17% reused");  // 5 of 30 clusters: the extension's runs count
  EXPECT_TRUE(a.HasModDate);
  // The base alone sees only its own extent.
  EXPECT_EQ(AssessFileRecord(base, bitmap).Condition.Text(), "Excellent");

  // An extent met twice (a list naming one record twice, or a copy) counts once.
  const std::vector<TBytes> twice = {base, extension, extension};
  EXPECT_EQ(AssessFileRecords(twice, bitmap).Condition.Text(), "Damaged, 17% reused");

  // All of $DATA in the extension record: the size comes from there.
  const auto bare = TRecordBuilder(0).StandardInformation(time).FileName(5, u"big.bin", 1).Build(false);
  const auto whole = TRecordBuilder(0).NonResident(0x80, 8192, {0x11, 0x02, 0x10, 0x00}).Build(false);
  const std::vector<TBytes> moved = {bare, whole};
  a = AssessFileRecords(moved, bitmap);
  EXPECT_EQ(a.DataSize, 8192);
  EXPECT_EQ(a.Condition.Text(), "Excellent");
}

TEST(NtfsAssessRecord, DataKindsAndTimes) {
  const TVolumeBitmap bitmap = BitmapWith(2000, 2);
  const uint64_t time1970 = 116444736000000000ull;
  struct TCase {
    std::vector<uint8_t> Record;
    int64_t Size;
    const char* Text;
    bool HasTime;
  };
  std::vector<TCase> cases;
  cases.push_back({TRecordBuilder().StandardInformation(time1970).Resident(0x80, {'h', 'i'}).Build(false), 2,
                   "Excellent (resident)", true});
  cases.push_back({TRecordBuilder().StandardInformation(0).Resident(0x80, {}).Build(false), 0, "Empty", false});
  cases.push_back({TRecordBuilder().NonResident(0x80, 0, {0x00}).Build(false), 0, "Empty", false});
  cases.push_back({TRecordBuilder().NonResident(0x80, 40960, {0x11, 0x0A, 0x10, 0x00}).Build(false), 40960,
                   "Excellent", false});
  cases.push_back({TRecordBuilder().NonResident(0x80, 40960, {0x21, 0x04, 0xD0, 0x07, 0x00}).Build(false), 40960,
                   "Damaged, 50% reused", false});
  // The named stream before the unnamed one is passed over.
  cases.push_back({TRecordBuilder()
                       .NonResident(0x80, 99999, {0x21, 0x02, 0xD0, 0x07, 0x00}, u"ads")
                       .Resident(0x80, {1, 2, 3})
                       .Build(false),
                   3, "Excellent (resident)", false});
  cases.push_back({TRecordBuilder().NonResident(0x80, 4096, {0x01, 0x01, 0x00}).Build(false), 4096, "Unknown", false});
  cases.push_back({TRecordBuilder().FileName(5, u"x", 1).Build(false), 0, "Unknown", false});
  for (size_t i = 0; i < cases.size(); ++i) {
    const TFileRecordAssessment a = AssessFileRecord(cases[i].Record, bitmap);
    EXPECT_EQ(a.DataSize, cases[i].Size) << i;
    EXPECT_EQ(a.Condition.Text(), cases[i].Text) << i;
    EXPECT_EQ(a.HasModDate, cases[i].HasTime) << i;
    if (!a.HasModDate) {
      EXPECT_EQ(a.ModDate, TTimestamp{}) << i;
    }
  }
}

TEST(NtfsAddDeletedFile, MaskNoiseAndEntry) {
  const std::vector<std::string> all = {"*.txt", "*.tmp", "*.pdf"};
  TNtfsScanState state;
  state.Masks = &all;
  state.CleanupOn = true;
  const auto resident = TRecordBuilder(0).StandardInformation(116444736000000000ull).Resident(0x80, {'x'}).Build(false);
  const auto empty = TRecordBuilder(0).Resident(0x80, {}).Build(false);
  AddDeletedFileEntry(state, 10, "README", resident);       // matches no mask
  AddDeletedFileEntry(state, 11, "notes.tmp", resident);    // noise by name
  AddDeletedFileEntry(state, 12, "a.pdf", empty);           // zero bytes
  AddDeletedFileEntry(state, 13, "letter.txt", resident);
  EXPECT_EQ(state.MaskRejected, 1);
  EXPECT_EQ(state.NoiseByName, 2);
  EXPECT_EQ(state.DeletedFiles, 1);
  ASSERT_EQ(state.Candidates.size(), 1u);
  const TFoundFile f = MakeFoundFile(state.Candidates[0], "x/letter.txt");
  EXPECT_EQ(f.Inode, "13");
  EXPECT_EQ(f.FullPath, "x/letter.txt");
  EXPECT_TRUE(f.IsDeleted);
  EXPECT_FALSE(f.IsDir);
  EXPECT_EQ(f.FileType, "-/rrwxrwxrwx");
  EXPECT_EQ(f.SizeBytes, 1);
  EXPECT_TRUE(f.HasModDate);
  EXPECT_EQ(f.ModDateUtc, UnixToDateTime(0));
  EXPECT_EQ(f.DamageText, "Excellent (resident)");
  EXPECT_EQ(f.DamageScore, 100);

  // With a custom mask the zero-byte file is reported as "Empty".
  const std::vector<std::string> pdf = {"*.pdf"};
  TNtfsScanState custom;
  custom.Masks = &pdf;
  AddDeletedFileEntry(custom, 12, "a.pdf", empty);
  ASSERT_EQ(custom.Candidates.size(), 1u);
  EXPECT_EQ(MakeFoundFile(custom.Candidates[0], "a.pdf").DamageText, "Empty");
  EXPECT_EQ(MakeFoundFile(custom.Candidates[0], "a.pdf").DamageScore, 0);

  // An invalid mask fails when it is first tested.
  const std::vector<std::string> bad = {"[a-"};
  TNtfsScanState broken;
  broken.Masks = &bad;
  EXPECT_THROW(AddDeletedFileEntry(broken, 1, "a.txt", resident), TVantrelError);
}

}  // namespace
}  // namespace vantrel
