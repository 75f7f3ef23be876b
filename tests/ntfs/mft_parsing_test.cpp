#include <gtest/gtest.h>

#include "ntfs/byte_reader.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/run_list.h"
#include "record_builder.h"

namespace vantrel {
namespace {

using test::PutLE;
using test::TRecordBuilder;

TEST(NtfsByteReader, ReadsLittleEndianAndGivesZeroPastTheEnd) {
  const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
  EXPECT_EQ(ReadLE16(b, 0), 0x0201);
  EXPECT_EQ(ReadLE32(b, 1), 0x05040302u);
  EXPECT_EQ(ReadLE64(b, 0), 0x0807060504030201ull);
  EXPECT_EQ(ReadLE64(b, 2), 0u);  // would pass the end
  EXPECT_EQ(ReadLE16(b, 8), 0);
  EXPECT_EQ(ReadLE16(b, -1), 0);
  EXPECT_EQ(ReadSignedLE(b, 8, 1), -1);
  EXPECT_EQ(ReadSignedLE(b, 7, 2), static_cast<int16_t>(0xFF08));
  EXPECT_EQ(ReadSignedLE(b, 0, 3), 0x030201);
  EXPECT_EQ(ReadSignedLE(b, 0, 0), 0);
  EXPECT_EQ(ReadSignedLE(b, 0, 9), 0);
  EXPECT_EQ(ReadSignedLE(b, 7, 3), 0);
  EXPECT_EQ(RecordNumberOfRef(0x0005000000001234ull), 0x1234u);
}

TEST(NtfsFixup, RestoresSectorEndsWithoutComparingTheSequenceNumber) {
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  PutLE(r, 4, 48, 2);
  PutLE(r, 6, 3, 2);
  PutLE(r, 48, 0x1111, 2);
  PutLE(r, 50, 0xBBAA, 2);
  PutLE(r, 52, 0xDDCC, 2);
  PutLE(r, 510, 0x2222, 2);  // torn: not the sequence number
  PutLE(r, 1022, 0x1111, 2);
  ASSERT_TRUE(ApplyFixup(r, 512));
  EXPECT_EQ(r[510], 0xAA);
  EXPECT_EQ(r[511], 0xBB);
  EXPECT_EQ(r[1022], 0xCC);
  EXPECT_EQ(r[1023], 0xDD);
}

TEST(NtfsFixup, FailsOnBrokenArrays) {
  const auto make = [](uint16_t usaOffset, uint16_t usaCount, size_t size) {
    std::vector<uint8_t> r(size, 0);
    if (size >= 8) {
      PutLE(r, 4, usaOffset, 2);
      PutLE(r, 6, usaCount, 2);
    }
    return r;
  };
  struct TCase {
    uint16_t Offset, Count;
    size_t Size;
    int Sector;
  } cases[] = {
      {48, 1, 1024, 512},    // no protected sector
      {0, 3, 1024, 512},     // no array
      {48, 3, 1024, 0},      // no sector size
      {1020, 3, 1024, 512},  // array runs past the record
      {48, 4, 1024, 512},    // a third sector the record does not have
      {48, 3, 4, 512},       // shorter than a header
  };
  for (const TCase& c : cases) {
    auto r = make(c.Offset, c.Count, c.Size);
    EXPECT_FALSE(ApplyFixup(r, c.Sector)) << c.Offset << " " << c.Count << " " << c.Size;
  }
  // A failure part-way keeps the sectors already restored.
  auto r = make(48, 4, 1024);
  PutLE(r, 50, 0xBBAA, 2);
  EXPECT_FALSE(ApplyFixup(r, 512));
  EXPECT_EQ(ReadLE16(r, 510), 0xBBAA);
}

TEST(NtfsRunList, DecodesHolesAndRelativeOffsets) {
  const std::vector<uint8_t> b = {0x21, 0x18, 0x34, 0x56, 0x01, 0x08, 0x11, 0x04, 0x10, 0x00};
  const auto runs = DecodeRunList(b, 0, static_cast<int64_t>(b.size()));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (TNtfsMftRun{0, 0x5634, 24}));
  EXPECT_EQ(runs[1], (TNtfsMftRun{24, 0, 8}));
  EXPECT_EQ(runs[2], (TNtfsMftRun{32, 0x5644, 4}));
}

TEST(NtfsRunList, NegativeDeltasAndEndings) {
  {
    const std::vector<uint8_t> b = {0x11, 0x02, 0x20, 0x11, 0x03, 0xFF, 0x00};
    const auto runs = DecodeRunList(b, 0, 7);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], (TNtfsMftRun{2, 0x1F, 3}));  // 0xFF is a delta of -1
  }
  {
    // A length field with its top bit set gives a negative count, kept as it is.
    const std::vector<uint8_t> b = {0x11, 0xFE, 0x05, 0x00};
    const auto runs = DecodeRunList(b, 0, 4);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Clusters, -2);
  }
  // A header of 0 ends it; a length size of 0 ends it; fields past the array end it.
  EXPECT_TRUE(DecodeRunList(std::vector<uint8_t>{0x00, 0x11, 1, 1}, 0, 4).empty());
  EXPECT_TRUE(DecodeRunList(std::vector<uint8_t>{0x10, 0x05}, 0, 2).empty());
  EXPECT_TRUE(DecodeRunList(std::vector<uint8_t>{0x31, 0x05, 0x01}, 0, 3).empty());
  // The bound is the array, not start + length: a declared length beyond it is harmless.
  EXPECT_EQ(DecodeRunList(std::vector<uint8_t>{0x11, 0x01, 0x01}, 0, 1000).size(), 1u);
  // Start + length ends the walk before the second run.
  EXPECT_EQ(DecodeRunList(std::vector<uint8_t>{0x11, 0x01, 0x01, 0x11, 0x01, 0x01}, 0, 3).size(), 1u);
  EXPECT_TRUE(DecodeRunList(std::vector<uint8_t>{0x11, 0x01, 0x01}, 0, -5).empty());
  // Eight-byte deltas that overflow wrap instead of trapping.
  const std::vector<uint8_t> big = {0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                    0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0};
  EXPECT_EQ(DecodeRunList(big, 0, static_cast<int64_t>(big.size())).size(), 2u);
}

TEST(NtfsFileName, ChoosesByNamespace) {
  struct TCase {
    const char* Current;
    int CurrentNs;
    const char* Candidate;
    int CandidateNs;
    bool Better;
  } cases[] = {
      {"a", 1, "", 1, false}, {"", 255, "b", 2, true}, {"A~1", 2, "b", 0, true}, {"a", 0, "b", 1, true},
      {"a", 0, "b", 3, true}, {"a", 3, "b", 0, false}, {"a", 1, "b", 3, false}, {"a", 0, "b", 0, false},
      {"a", 2, "b", 2, false}, {"a", 1, "b", 2, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsBetterFileName(c.Current, c.CurrentNs, c.Candidate, c.CandidateNs), c.Better)
        << c.Current << c.CurrentNs << c.Candidate << c.CandidateNs;
}

TEST(NtfsFileName, ParsesTheBestNameAndTheLastParent) {
  uint64_t parent = 0;
  std::string name;
  bool isDir = true;
  {
    auto r = TRecordBuilder(0x0001).FileName(40, u"REPORT~1.DOC", 2).FileName(41, u"Report 2023.docx", 1).Build();
    ASSERT_TRUE(ApplyFixup(r, 512));
    ASSERT_TRUE(ParseFileNameAttr(r, parent, name, isDir));
    EXPECT_EQ(name, "Report 2023.docx");
    EXPECT_EQ(parent, 41u);
    EXPECT_FALSE(isDir);
  }
  {
    auto r = TRecordBuilder(0x0003).FileName(50, u"Отчёт 写真", 3).FileName(51, u"posix", 0).Build();
    ASSERT_TRUE(ApplyFixup(r, 512));
    ASSERT_TRUE(ParseFileNameAttr(r, parent, name, isDir));
    EXPECT_EQ(name, "Отчёт 写真");
    EXPECT_EQ(parent, 51u);
    EXPECT_TRUE(isDir);
  }
  {
    // A value shorter than 66 bytes gives neither name nor parent.
    std::vector<uint8_t> shortValue(60, 0);
    PutLE(shortValue, 0, 99, 8);
    auto r = TRecordBuilder(0x0002).Resident(0x30, shortValue).Build();
    ASSERT_TRUE(ApplyFixup(r, 512));
    EXPECT_FALSE(ParseFileNameAttr(r, parent, name, isDir));
    EXPECT_EQ(parent, 0u);
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(isDir);  // set before anything else
  }
}

TEST(NtfsFileName, MalformedRecordsEndTheWalk) {
  uint64_t parent = 0;
  std::string name;
  bool isDir = false;
  auto good = TRecordBuilder().FileName(5, u"a.txt", 1).Build(false);
  {
    auto r = good;
    PutLE(r, TRecordBuilder::kFirstAttribute + 4, 0, 4);  // length 0
    EXPECT_FALSE(ParseFileNameAttr(r, parent, name, isDir));
  }
  {
    auto r = good;
    PutLE(r, TRecordBuilder::kFirstAttribute + 4, 5000, 4);  // past the record
    EXPECT_FALSE(ParseFileNameAttr(r, parent, name, isDir));
  }
  {
    auto r = good;
    PutLE(r, TRecordBuilder::kFirstAttribute + 20, 0xFFF0, 2);  // value offset past the record
    EXPECT_FALSE(ParseFileNameAttr(r, parent, name, isDir));
  }
  {
    auto r = good;
    r[0] = 'B';
    EXPECT_FALSE(ParseFileNameAttr(r, parent, name, isDir));
  }
  {
    auto r = good;
    PutLE(r, 20, 0xFFFF, 2);  // first attribute beyond the record
    EXPECT_FALSE(ParseFileNameAttr(r, parent, name, isDir));
  }
  std::vector<uint8_t> tiny(good.begin(), good.begin() + 40);
  EXPECT_FALSE(ParseFileNameAttr(tiny, parent, name, isDir));
  EXPECT_TRUE(ParseFileNameAttr(good, parent, name, isDir));
}

TEST(NtfsDataRuns, FindsTheFirstNonResidentData) {
  uint64_t dataSize = 0;
  std::vector<TNtfsMftRun> runs;
  auto r = TRecordBuilder()
               .Resident(0x80, {1, 2, 3}, u"resident")
               .NonResident(0x80, 0x40000, {0x21, 0x40, 0x00, 0x10, 0x00}, u"")
               .NonResident(0x80, 99, {0x11, 0x01, 0x01, 0x00}, u"later")
               .Build(false);
  ASSERT_TRUE(FindDataRuns(r, dataSize, runs));
  EXPECT_EQ(dataSize, 0x40000u);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (TNtfsMftRun{0, 0x1000, 0x40}));

  auto empty = TRecordBuilder().NonResident(0x80, 100, {0x00}).Build(false);
  EXPECT_FALSE(FindDataRuns(empty, dataSize, runs));
  auto none = TRecordBuilder().FileName(5, u"x", 1).Build(false);
  EXPECT_FALSE(FindDataRuns(none, dataSize, runs));
}

TEST(NtfsRecordSize, FromTheBootSectorByte) {
  EXPECT_EQ(RecordSizeFromBootByte(static_cast<int8_t>(0xF6), 4096), 1024);
  EXPECT_EQ(RecordSizeFromBootByte(2, 4096), 8192);
  EXPECT_EQ(RecordSizeFromBootByte(0, 4096), 0);
  EXPECT_LT(RecordSizeFromBootByte(-31, 4096), 1);  // 2^31 does not fit: invalid geometry
  EXPECT_EQ(RecordSizeFromBootByte(-128, 4096), 1);  // the shift count is taken modulo 32
}

TNtfsNodeMap MapOf(std::initializer_list<TNtfsMftNode> nodes) {
  TNtfsNodeMap map;
  for (const TNtfsMftNode& n : nodes) map.Put(n);
  return map;
}

TEST(NtfsPath, BuildsThroughParents) {
  const TNtfsNodeMap map = MapOf({
      {5, 5, ".", true},
      {30, 5, "Users", true},
      {31, 30, "Ann", true},
      {40, 31, "report.docx", false},
      {50, 77, "orphan", true},  // parent 77 unknown
      {60, 61, "a", true},       // a cycle
      {61, 60, "b", true},
      {70, 0, "top", true},
  });
  EXPECT_EQ(BuildMftPath(5, map), "");
  EXPECT_EQ(BuildMftPath(30, map), "Users");
  EXPECT_EQ(BuildMftPath(40, map), "Users/Ann/report.docx");
  EXPECT_EQ(BuildMftPath(50, map), "orphan");
  EXPECT_EQ(BuildMftPath(60, map), "b/a");
  EXPECT_EQ(BuildMftPath(61, map), "a/b");
  EXPECT_EQ(BuildMftPath(70, map), "top");
  EXPECT_EQ(BuildMftPath(99, map), "");
}

TEST(NtfsPath, LongChainsAndReplacedNodes) {
  TNtfsNodeMap map(100);  // numbers from 100 on go to the sparse part
  map.Put(5, 5, ".", true);
  uint64_t parent = 5;
  std::string expected;
  for (uint64_t i = 0; i < 300; ++i) {
    const uint64_t record = 1000 + i * 3;
    map.Put(record, parent, "d" + std::to_string(i), true);
    expected += (expected.empty() ? "" : "/") + ("d" + std::to_string(i));
    parent = record;
  }
  EXPECT_EQ(BuildMftPath(parent, map), expected);
  map.Put(1000, 5, "renamed", true);  // a later entry replaces the earlier one
  EXPECT_EQ(BuildMftPath(1000, map), "renamed");
  // A long cycle ends at the first repeated record.
  map.Put(1000, parent, "loop", true);
  EXPECT_EQ(BuildMftPath(1000, map).substr(0, 5), "d1/d2");
  EXPECT_EQ(map.Size(), 301u);
}

}  // namespace
}  // namespace vantrel
