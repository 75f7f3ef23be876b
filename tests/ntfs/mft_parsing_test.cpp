#include <gtest/gtest.h>

#include "ntfs/attribute_walk.h"
#include "ntfs/byte_reader.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/record_header.h"
#include "ntfs/run_list.h"
#include "scan/text.h"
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

TEST(NtfsFileName, ParsesTheBestNameWithItsOwnParent) {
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
    EXPECT_EQ(parent, 50u);
    EXPECT_TRUE(isDir);
  }
  {
    // Hard links: two Win32 names in two folders. The first stays, and so does its folder.
    auto r = TRecordBuilder(0x0000).FileName(60, u"original.txt", 1).FileName(61, u"second.txt", 1).Build();
    ASSERT_TRUE(ApplyFixup(r, 512));
    ASSERT_TRUE(ParseFileNameAttr(r, parent, name, isDir));
    EXPECT_EQ(name, "original.txt");
    EXPECT_EQ(parent, 60u);
    // A POSIX link first, then a Win32 one: the Win32 name wins, with its own folder.
    r = TRecordBuilder(0x0000).FileName(70, u"posix name", 0).FileName(71, u"win32.txt", 1).FileName(72, u"DOS~1", 2).Build();
    ASSERT_TRUE(ApplyFixup(r, 512));
    ASSERT_TRUE(ParseFileNameAttr(r, parent, name, isDir));
    EXPECT_EQ(name, "win32.txt");
    EXPECT_EQ(parent, 71u);
    TFileNameRef ref;
    ASSERT_TRUE(FindFileName(r, ref));
    EXPECT_EQ(ref.ParentSequence, 7);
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

TEST(NtfsGeometry, SectorAndClusterSizes) {
  EXPECT_EQ(SectorsPerClusterFromBootByte(8), 8);
  EXPECT_EQ(SectorsPerClusterFromBootByte(0x80), 128);
  EXPECT_EQ(SectorsPerClusterFromBootByte(0xF3), 0xF3);
  EXPECT_EQ(SectorsPerClusterFromBootByte(0xF4), 4096);  // 2 MiB clusters on 512-byte sectors
  EXPECT_EQ(SectorsPerClusterFromBootByte(0xF7), 512);
  EXPECT_EQ(SectorsPerClusterFromBootByte(0xFF), 2);

  struct TCase {
    int32_t BytesPerSector, ClusterSize;
    bool Valid;
  } cases[] = {
      {512, 4096, true},  {4096, 4096, true},    {256, 256, true},    {512, 2 << 20, true},
      {1, 8, false},      {0, 0, false},          {128, 4096, false},  {768, 768 * 8, false},
      {8192, 8192, false}, {512, 4 << 20, false}, {4096, 2048, false},
  };
  for (const TCase& c : cases) {
    TNtfsVolume v;
    v.BytesPerSector = c.BytesPerSector;
    v.ClusterSize = c.ClusterSize;
    v.RecordSize = 1024;
    v.MftLcn = 4;
    EXPECT_EQ(IsValidGeometry(v), c.Valid) << c.BytesPerSector << " " << c.ClusterSize;
  }
}

TEST(NtfsAttributeWalk, StopsAtMalformedAttributes) {
  const auto types = [](const std::vector<uint8_t>& r) {
    std::vector<uint32_t> out;
    TAttributeWalk walk(r);
    TNtfsAttribute attr;
    while (walk.Next(attr)) out.push_back(attr.Type);
    return out;
  };
  auto r = TRecordBuilder().StandardInformation(1).FileName(5, u"a", 1).Resident(0x80, {1, 2, 3}).Build(false);
  EXPECT_EQ(types(r), (std::vector<uint32_t>{0x10, 0x30, 0x80}));
  auto shortLength = r;
  PutLE(shortLength, 56 + 4, 16, 4);  // below 24
  EXPECT_TRUE(types(shortLength).empty());
  auto pastEnd = r;
  PutLE(pastEnd, 56 + 4, 2000, 4);
  EXPECT_TRUE(types(pastEnd).empty());
  auto firstPastEnd = r;
  PutLE(firstPastEnd, 20, 1020, 2);
  EXPECT_TRUE(types(firstPastEnd).empty());
  // A value that does not lie inside the record reads as empty.
  auto valuePastEnd = r;
  TAttributeWalk walk(valuePastEnd);
  TNtfsAttribute attr;
  ASSERT_TRUE(walk.Next(attr));
  PutLE(valuePastEnd, attr.Pos + 16, 5000, 4);
  EXPECT_TRUE(attr.Value().empty());
}

TEST(NtfsAttributeWalk, HeaderFieldsAndNamesStayInsideTheRecord) {
  auto r = TRecordBuilder(0x0003).Resident(0x80, {1, 2, 3}, u"ads").NonResident(0x80, 9000, {0x11, 0x02, 0x10}).Build(false);
  const TRecordHeader header(r);
  EXPECT_TRUE(header.InUse());
  EXPECT_TRUE(header.IsDir());
  EXPECT_EQ(header.FirstAttribute(), TRecordBuilder::kFirstAttribute);
  EXPECT_EQ(TRecordHeader(TBytes(r).first(21)).FirstAttribute(), 0);  // cut inside the field
  TAttributeWalk walk(r);
  TNtfsAttribute named, data;
  ASSERT_TRUE(walk.Next(named));
  ASSERT_TRUE(walk.Next(data));
  EXPECT_EQ(Utf16LeToUtf8(named.Name()), "ads");
  EXPECT_EQ(named.ValueLength(), 3u);
  EXPECT_TRUE(data.Name().empty());
  PutLE(r, static_cast<size_t>(data.Pos) + 12, 0x0001, 2);  // compressed
  PutLE(r, static_cast<size_t>(data.Pos) + 14, 7, 2);
  PutLE(r, static_cast<size_t>(data.Pos) + 56, 4096, 8);
  EXPECT_TRUE(data.IsCompressed());
  EXPECT_EQ(data.Instance(), 7);
  EXPECT_EQ(data.DataSize(), 9000u);
  EXPECT_EQ(data.InitializedSize(), 4096u);
  // A name or value said to lie past the record's end reads as empty; its length stays as stored.
  PutLE(r, static_cast<size_t>(named.Pos) + 10, 1020, 2);
  PutLE(r, static_cast<size_t>(named.Pos) + 16, 5000, 4);
  EXPECT_TRUE(named.Name().empty());
  EXPECT_TRUE(named.Value().empty());
  EXPECT_EQ(named.ValueLength(), 5000u);
}

TEST(NtfsAttributeList, EntriesAndDamage) {
  const auto entry = [](uint32_t type, int64_t vcn, uint64_t record, uint16_t length = 32) {
    std::vector<uint8_t> e(length, 0);
    PutLE(e, 0, type, 4);
    PutLE(e, 4, length, 2);
    PutLE(e, 8, static_cast<uint64_t>(vcn), 8);
    PutLE(e, 16, record | uint64_t{3} << 48, 8);
    return e;
  };
  std::vector<uint8_t> list;
  for (const auto& e : {entry(0x10, 0, 40), entry(0x80, 0, 40), entry(0x80, 300, 41)}) list.insert(list.end(), e.begin(), e.end());
  auto entries = ParseAttributeList(list);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].Type, 0x80u);
  EXPECT_EQ(entries[2].LowestVcn, 300);
  EXPECT_EQ(entries[2].Record, 41u);
  // A length below the minimum, or past the end, ends the list.
  auto damaged = list;
  PutLE(damaged, 32 + 4, 8, 2);
  EXPECT_EQ(ParseAttributeList(damaged).size(), 1u);
  damaged = list;
  PutLE(damaged, 64 + 4, 4000, 2);
  EXPECT_EQ(ParseAttributeList(damaged).size(), 2u);
  EXPECT_TRUE(ParseAttributeList({}).empty());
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

TEST(NtfsPath, ReusedParentRecordsCountAsMissing) {
  // Folder 30 is in use with sequence 4; folder 31 was deleted (its sequence went from 6 to 7).
  TNtfsNodeMap map;
  map.Put(5, 5, ".", true, 5, 5, true);
  map.Put(30, 5, "Live", true, 4, 5, true);
  map.Put(31, 5, "Deleted", true, 7, 5, false);
  EXPECT_EQ(BuildMftPath(30, map, 4), "Live");
  EXPECT_EQ(BuildMftPath(30, map, 3), "");  // the record now holds another folder
  EXPECT_EQ(BuildMftPath(31, map, 6), "Deleted");  // freed after the reference was made
  EXPECT_EQ(BuildMftPath(31, map, 7), "Deleted");
  EXPECT_EQ(BuildMftPath(31, map, 5), "");
  EXPECT_EQ(BuildMftPath(30, map, 0), "Live");  // no sequence number: not checked
  // Higher up the chain too: 32's parent reference names 30 with a sequence it no longer has.
  map.Put(32, 30, "Inner", true, 2, 9, true);
  EXPECT_EQ(BuildMftPath(32, map, 2), "Inner");
  TNtfsNodeView view;
  ASSERT_TRUE(map.Find(31, view));
  EXPECT_EQ(view.Sequence, 7);
  EXPECT_FALSE(view.InUse);
  EXPECT_EQ(view.Name, "Deleted");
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
  // 300 folders are more than a path holds: the nearest 32 are kept below "Lost files".
  std::string nearest = "Lost files";
  for (int i = 268; i < 300; ++i) nearest += "/d" + std::to_string(i);
  EXPECT_EQ(BuildMftPath(parent, map), nearest);
  EXPECT_EQ(BuildMftPath(1000 + 254 * 3, map), expected.substr(0, expected.find("/d255")));  // 255 fit
  map.Put(1000, 5, "renamed", true);  // a later entry replaces the earlier one
  EXPECT_EQ(BuildMftPath(1000, map), "renamed");
  // A long cycle ends at the first repeated record.
  map.Put(1000, parent, "loop", true);
  std::string cycle = "Lost files";
  for (int i = 269; i < 300; ++i) cycle += "/d" + std::to_string(i);
  EXPECT_EQ(BuildMftPath(1000, map), cycle + "/loop");
  map.Put(1000, 1003, "short loop", true);
  map.Put(1003, 1000, "d1", true);
  EXPECT_EQ(BuildMftPath(1000, map), "d1/short loop");
  EXPECT_EQ(map.Size(), 301u);
}

TEST(NtfsPath, OneBuilderFollowsEachChainOnceAndCutsLongPaths) {
  // 2,000 folders, each in the one before, with names of 200 bytes.
  TNtfsNodeMap map;
  map.Put(5, 5, ".", true);
  std::vector<std::string> names;
  for (uint64_t i = 0; i < 2000; ++i) {
    names.push_back(std::string(196, 'd') + std::to_string(1000 + i));
    map.Put(100 + i, i == 0 ? 5 : 99 + i, names.back(), true);
  }
  const auto join = [&](size_t from, size_t to) {
    std::string path;
    for (size_t i = from; i < to; ++i) path += (path.empty() ? "" : "/") + names[i];
    return path;
  };
  TMftPathBuilder builder(map);
  bool cut = true;
  // Twenty names and their separators take 4019 bytes, a file of 76 bytes in the last still fits.
  EXPECT_EQ(builder.Path(119, 0, std::string(76, 'f'), cut), join(0, 20) + "/" + std::string(76, 'f'));
  EXPECT_FALSE(cut);
  EXPECT_EQ(builder.Path(119, 0, std::string(77, 'f'), cut), "Lost files/" + join(16, 20) + "/" + std::string(77, 'f'));
  EXPECT_TRUE(cut);
  // Deep in the chain: the nearest folders that fit in 1024 bytes.
  const std::string deep = builder.Path(2099, 0, "file.txt", cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(deep, "Lost files/" + join(1995, 2000) + "/file.txt");
  // The folders' chains were followed once; asking again, or from half way, agrees with a fresh builder.
  EXPECT_EQ(builder.Path(1099, 0, {}, cut), BuildMftPath(1099, map));
  EXPECT_EQ(builder.Path(2099, 0, "file.txt", cut), deep);
  EXPECT_EQ(builder.Path(101, 0, {}, cut), join(0, 2));
  EXPECT_FALSE(cut);
  EXPECT_EQ(builder.Path(77777, 0, "x", cut), "x");  // a folder not in the map
}

}  // namespace
}  // namespace vantrel
