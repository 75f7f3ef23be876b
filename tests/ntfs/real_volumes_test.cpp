// Volumes as real disks leave them: 4096-byte sectors, large and small clusters, an MFT fragmented
// into extension records, a deleted file kept in extension records. Built by
// tests/fixtures/ntfs/make_ntfs_real_fixtures.sh with mkntfs and ntfs-3g.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/test_support.h"
#include "ntfs/attribute_walk.h"
#include "ntfs/byte_reader.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"
#include "record_builder.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::TTempDir;

// Returns the files array recorded for one image in the shared real-volume manifest.
nlohmann::json ManifestOf(const std::string& image) {
  return test::ReadJsonFile(test::FixtureSourcePath("ntfs/real_manifest.json"))[image]["files"];
}

struct TScanned {
  std::vector<std::string> Lines;
  std::vector<TFoundFile> Found;
  TNtfsScanStatistics Stats;
  std::string Summary() const { return Lines.empty() ? "" : Lines.back(); }
};

// Scans with only a log callback and no stop or progress; errors from FastScanNtfsDirect propagate
// to the test.
TScanned Scan(const std::string& path, const std::vector<std::string>& masks = {"*.*"}) {
  TScanned out;
  TScanContext context;
  context.Reporter.SafeLog = [&out](const std::string& m) { out.Lines.push_back(m); };
  TNtfsScanResult result = FastScanNtfsDirect({.SourcePath = path, .Where = swDiskImage, .Masks = masks}, context);
  out.Found = std::move(result.Found);
  out.Stats = result.Statistics;
  return out;
}

// One fixture image with the sector and cluster sizes its geometry log line must show.
struct TVolumeCase {
  const char* Image;
  int32_t BytesPerSector;
  int32_t ClusterSize;
};

class NtfsRealVolume : public ::testing::TestWithParam<TVolumeCase> {};

TEST_P(NtfsRealVolume, ListsEveryDeletedFileWithPathSizeAndTime) {
  const TVolumeCase& c = GetParam();
  const TScanned scan = Scan(FixturePath(c.Image));
  std::map<std::string, TFoundFile> found;
  for (const TFoundFile& f : scan.Found) found[f.FullPath] = f;

  // Each deleted manifest file must be listed with its size, its modification second and an
  // Excellent grade. Matched entries are erased, so only unexpected results remain for the check
  // below.
  int expected = 0;
  for (const auto& m : ManifestOf(c.Image)) {
    if (m["state"] != "deleted") continue;
    ++expected;
    const std::string path = m["path"];
    ASSERT_TRUE(found.count(path)) << c.Image << ": " << path;
    const TFoundFile& f = found.at(path);
    EXPECT_EQ(f.SizeBytes, m["size"].get<int64_t>()) << path;
    ASSERT_TRUE(f.HasModDate) << path;
    // The stored second, whatever fraction follows it.
    EXPECT_EQ(FormatDateTimeIso(f.ModDateUtc), FormatDateTimeIso(UnixToDateTime(m["mtime"].get<int64_t>()))) << path;
    EXPECT_EQ(f.DamageText.str().rfind("Excellent", 0), 0u) << path << ": " << f.DamageText;
    found.erase(path);
  }
  EXPECT_GE(expected, 5);
  // Anything else is a filler that only served to fragment the volume.
  for (const auto& [path, f] : found) EXPECT_EQ(path.rfind("fill/", 0), 0u) << c.Image << ": " << path;

  // The third log line is the geometry line; its bps and cluster fields must match the case.
  const std::string geometry = scan.Lines.at(2);
  EXPECT_NE(geometry.find("bps=" + std::to_string(c.BytesPerSector) + " cluster=" + std::to_string(c.ClusterSize)),
            std::string::npos)
      << geometry;
  const std::string summary = scan.Summary();
  EXPECT_EQ(summary.rfind("Fast Direct NTFS scan complete:", 0), 0u) << summary;
  EXPECT_EQ(scan.Stats.Bad, 0) << summary;
  EXPECT_EQ(scan.Stats.Unreached, 0u) << summary;
  EXPECT_EQ(scan.Stats.Unreadable, 0u) << summary;
  EXPECT_EQ(summary.find("unreached"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("unreadable"), std::string::npos) << summary;

  // Every record of the MFT was handed to the walk.
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath(c.Image));
  ASSERT_EQ(opened.Failure, TNtfsOpenFailure::None);
  // Records must equal the count OpenNtfsVolume derives, so no record was lost between the MFT's
  // extents.
  EXPECT_EQ(scan.Stats.Records, static_cast<int64_t>(opened.Volume->MftRecordCount)) << summary;
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsRealVolume,
                         ::testing::Values(TVolumeCase{"ntfs_4kn.img", 4096, 4096},
                                           TVolumeCase{"ntfs_c128k.img", 512, 128 * 1024},
                                           TVolumeCase{"ntfs_c2m.img", 512, 2 * 1024 * 1024},
                                           TVolumeCase{"ntfs_c512.img", 512, 512},
                                           TVolumeCase{"ntfs_fragmented.img", 512, 4096}),
                         [](const auto& instance) {
                           std::string name = instance.param.Image;
                           // Test names drop the 5-character prefix and the extension, e.g.
                           // ntfs_4kn.img becomes 4kn.
                           return name.substr(5, name.find('.') - 5);
                         });

TEST(NtfsRealVolumeShape, TheFixturesHaveTheShapesTheyStandFor) {
  // 2 MiB clusters come from the 0xF4 form of the sectors-per-cluster byte.
  EXPECT_EQ(test::ReadFileBytes(FixturePath("ntfs_c2m.img")).at(13), 0xF4);

  // 512-byte clusters: MFT runs end inside records.
  TNtfsOpenResult small = OpenNtfsVolume(FixturePath("ntfs_c512.img"));
  ASSERT_EQ(small.Failure, TNtfsOpenFailure::None);
  const auto straddles = std::count_if(small.Volume->MftRuns.begin(), small.Volume->MftRuns.end(), [](const TNtfsMftRun& run) {
    // A run ending at byte (Vcn + Clusters) * 512 that is not a multiple of 1024 stops inside a
    // record; e.g. a run ending at VCN 3 stops 512 bytes into record 1.
    return (run.Vcn + run.Clusters) * 512 % 1024 != 0;
  });
  EXPECT_GE(straddles, 10);

  // The fragmented MFT: record 0 carries an attribute list and the further extents live elsewhere.
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath("ntfs_fragmented.img"));
  ASSERT_EQ(opened.Failure, TNtfsOpenFailure::None);
  TNtfsVolume& v = *opened.Volume;
  std::vector<uint8_t> record0;
  ASSERT_TRUE(ReadMftRecord(v, 0, record0));
  std::vector<uint8_t> list;
  // Record 0's attribute list names the records holding further $DATA extents of the MFT; at least
  // 3 of these entries point outside record 0.
  ASSERT_TRUE(ReadAttributeList(v, record0, list));
  const auto entries = ParseAttributeList(list);
  EXPECT_GE(std::count_if(entries.begin(), entries.end(),
                          [](const TAttributeListEntry& e) { return e.Type == 0x80 && e.Record != 0; }),
            3);
  uint64_t dataSize = 0;
  std::vector<TNtfsMftRun> record0Runs;
  ASSERT_TRUE(FindDataRuns(record0, dataSize, record0Runs));
  // The volume's run list includes runs gathered from extension records, more than 100 beyond
  // those record 0 holds itself.
  EXPECT_GT(v.MftRuns.size(), record0Runs.size() + 100);
  int64_t mapped = 0;
  for (const TNtfsMftRun& run : v.MftRuns) mapped += run.Clusters;
  // Together the runs must cover the whole $MFT data size, and no record may be left without a
  // location.
  EXPECT_GE(static_cast<uint64_t>(mapped) * 4096, v.MftDataSize);
  EXPECT_EQ(v.MftUnlocatedRecords, 0u);
}

// A copy of a fixture that a test may damage, with the byte offsets of its MFT records.
class TDamagedVolume {
 public:
  // Runs and sizes are taken from the unmodified fixture at construction, so later edits to the
  // bytes never move the offsets.
  explicit TDamagedVolume(const std::string& image)
      : FPath(FDir.File("damaged.img")), FBytes(test::ReadFileBytes(FixturePath(image))) {
    TNtfsOpenResult opened = OpenNtfsVolume(FixturePath(image));
    FRuns = opened.Volume->MftRuns;
    FClusterSize = static_cast<uint64_t>(opened.Volume->ClusterSize);
    FRecordSize = static_cast<uint64_t>(opened.Volume->RecordSize);
  }
  std::vector<uint8_t>& Bytes() { return FBytes; }
  uint64_t RecordSize() const { return FRecordSize; }
  const std::string& Save() {
    test::WriteFileBytes(FPath, FBytes);
    return FPath;
  }
  // Byte offset of MFT record n (its first byte).
  uint64_t RecordOffset(uint64_t n) const {
    // Locates only the record's first byte; with 512-byte clusters the rest of the record may lie
    // in the next run.
    const uint64_t at = n * FRecordSize;
    const int64_t vcn = static_cast<int64_t>(at / FClusterSize);
    for (const TNtfsMftRun& run : FRuns)
      if (run.Vcn <= vcn && vcn < run.Vcn + run.Clusters)
        return static_cast<uint64_t>(run.Lcn + vcn - run.Vcn) * FClusterSize + at % FClusterSize;
    ADD_FAILURE() << "record " << n << " not mapped";
    return 0;
  }

 private:
  TTempDir FDir;
  std::string FPath;
  std::vector<uint8_t> FBytes;
  std::vector<TNtfsMftRun> FRuns;
  uint64_t FClusterSize = 0;
  uint64_t FRecordSize = 0;
};

// A missing path fails the test and yields "0", so stoull on the result still succeeds.
std::string InodeOf(const TScanned& scan, const std::string& path) {
  for (const TFoundFile& f : scan.Found)
    if (f.FullPath == path) return f.Inode;
  ADD_FAILURE() << path << " not found";
  return "0";
}

TEST(NtfsRealVolumeDamage, AMissingMftExtensionRecordIsNamedInTheSummary) {
  const TScanned clean = Scan(FixturePath("ntfs_fragmented.img"));
  TDamagedVolume image("ntfs_fragmented.img");
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath("ntfs_fragmented.img"));
  std::vector<uint8_t> record0;
  std::vector<uint8_t> list;
  ASSERT_TRUE(ReadMftRecord(*opened.Volume, 0, record0));
  ASSERT_TRUE(ReadAttributeList(*opened.Volume, record0, list));
  // The extension record of the last extent loses its signature.
  uint64_t last = 0;
  for (const TAttributeListEntry& e : ParseAttributeList(list))
    if (e.Type == 0x80 && e.Record != 0) last = e.Record;
  ASSERT_NE(last, 0u);
  // Overwrites the record's signature with BAAD; only the four letters are copied, without a
  // terminator.
  std::copy_n("BAAD", 4, image.Bytes().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(last)));

  const TScanned scan = Scan(image.Save());
  const std::string summary = scan.Summary();
  EXPECT_EQ(summary.rfind("Fast Direct NTFS scan complete:", 0), 0u) << summary;
  EXPECT_FALSE(scan.Stats.Stopped);
  EXPECT_GT(scan.Stats.Unreached, 0u) << summary;
  // Records read plus unreached must equal the clean total, so the records of the lost extent are
  // counted, not dropped.
  EXPECT_EQ(scan.Stats.Records + static_cast<int64_t>(scan.Stats.Unreached), clean.Stats.Records) << summary;
  // What lies in the extents that were found is still listed.
  std::set<std::string> paths;
  for (const TFoundFile& f : scan.Found) paths.insert(f.FullPath);
  EXPECT_TRUE(paths.count("gone_root.docx"));
  EXPECT_TRUE(paths.count("Folder/sub/deep.pdf"));
}

TEST(NtfsRealVolumeDamage, ExtensionRecordsThatPointAtThemselvesOrAreGone) {
  const TScanned clean = Scan(FixturePath("ntfs_fragmented.img"));
  const uint64_t big = std::stoull(InodeOf(clean, "big.bin"));
  TDamagedVolume image("ntfs_fragmented.img");
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath("ntfs_fragmented.img"));
  std::vector<uint8_t> base;
  std::vector<uint8_t> list;
  ASSERT_TRUE(ReadMftRecord(*opened.Volume, big, base));
  ASSERT_TRUE(ReadAttributeList(*opened.Volume, base, list));
  std::vector<uint64_t> extensions;
  // Gathers each distinct record other than big.bin's own that its attribute list points to.
  for (const TAttributeListEntry& e : ParseAttributeList(list))
    if (e.Record != big && std::find(extensions.begin(), extensions.end(), e.Record) == extensions.end())
      extensions.push_back(e.Record);
  ASSERT_GE(extensions.size(), 3u);
  // One extension record now names another record as its base (as after reuse), one names itself.
  test::PutLE(image.Bytes(), image.RecordOffset(extensions.back()) + 32, extensions.back(), 8);
  test::PutLE(image.Bytes(), image.RecordOffset(extensions[extensions.size() - 2]) + 32, 12345, 8);

  const TScanned scan = Scan(image.Save());
  EXPECT_EQ(scan.Summary().rfind("Fast Direct NTFS scan complete:", 0), 0u);
  std::map<std::string, TFoundFile> found;
  for (const TFoundFile& f : scan.Found) found[f.FullPath] = f;
  ASSERT_TRUE(found.count("big.bin"));
  for (const auto& m : ManifestOf("ntfs_fragmented.img")) {
    if (m["path"] == "big.bin") {
      // big.bin must still be listed with its full manifest size despite the two broken
      // extensions.
      EXPECT_EQ(found.at("big.bin").SizeBytes, m["size"].get<int64_t>());
    }
  }
  EXPECT_TRUE(found.count("gone_root.docx"));
}

TEST(NtfsRealVolumeDamage, AReusedParentFolderIsAMissingParent) {
  const TScanned clean = Scan(FixturePath("ntfs_4kn.img"));
  const uint64_t deep = std::stoull(InodeOf(clean, "Folder/sub/deep.pdf"));
  TNtfsOpenResult opened = OpenNtfsVolume(FixturePath("ntfs_4kn.img"));
  std::vector<uint8_t> record;
  ASSERT_TRUE(ReadMftRecord(*opened.Volume, deep, record));
  TFileNameRef name;
  ASSERT_TRUE(FindFileName(record, name));

  // The folder "sub" is taken by another folder: same record, a new sequence number.
  TDamagedVolume image("ntfs_4kn.img");
  const uint64_t sub = image.RecordOffset(name.Parent);
  // Bytes 16-17 of a record header hold its sequence number; adding 5 makes it differ from the
  // sequence in deep.pdf's parent reference.
  test::PutLE(image.Bytes(), sub + 16, static_cast<uint16_t>(name.ParentSequence + 5), 2);
  const TScanned scan = Scan(image.Save());
  std::set<std::string> paths;
  for (const TFoundFile& f : scan.Found) paths.insert(f.FullPath);
  // A parent whose sequence does not match is treated as missing, so deep.pdf is listed by its
  // name alone, while other files are unaffected.
  EXPECT_TRUE(paths.count("deep.pdf"));
  EXPECT_FALSE(paths.count("Folder/sub/deep.pdf"));
  EXPECT_TRUE(paths.count("gone_root.docx"));
}

TEST(NtfsRealVolumeDamage, ABootSectorWithOneBytePerSectorIsInvalidGeometry) {
  TDamagedVolume image("ntfs_4kn.img");
  // Bytes 11-12 give bytes per sector; a value of 1 must be reported as invalid geometry, with the
  // error naming bps=1.
  test::PutLE(image.Bytes(), 11, 1, 2);
  try {
    Scan(image.Save());
    ADD_FAILURE() << "no error";
  } catch (const TVantrelError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Fast Direct NTFS scan failed: invalid NTFS geometry bps=1 cluster=", 0),
              0u)
        << error.what();
  }
}

}  // namespace
}  // namespace vantrel
