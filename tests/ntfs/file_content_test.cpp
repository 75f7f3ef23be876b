// Reading a file's content from its runs, as recovery does on volumes whose clusters The Sleuth
// Kit refuses: the same bytes as icat where icat can read, holes and uninitialized tails as zeros,
// and damaged run lists as errors that keep what was read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "common/test_support.h"
#include "ntfs/file_content.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"
#include "platform/os_error.h"
#include "record_builder.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::PutLE;
using test::TRecordBuilder;
using test::TTempDir;

// Gathers every chunk that ReadNtfsFileContent hands to the callback into one vector. When error
// is null, a TVantrelError becomes a test failure. Otherwise its message is stored in error, and
// the bytes delivered before the throw are still returned, which lets the damaged-run test count
// what was kept.
std::vector<uint8_t> Content(TNtfsVolume& volume, const std::string& inode, std::string* error = nullptr) {
  std::vector<uint8_t> bytes;
  try {
    ReadNtfsFileContent(volume, inode, [&](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
  } catch (const TVantrelError& e) {
    if (error == nullptr) ADD_FAILURE() << inode << ": " << e.what();
    else *error = e.what();
  }
  return bytes;
}

std::vector<uint8_t> IcatContent(const std::string& image, const std::string& inode) {
  std::vector<uint8_t> bytes;
  // icat's stderr is discarded, so a file icat cannot read compares as empty output rather than as
  // noise.
  FILE* pipe = popen(("icat -R -f ntfs '" + image + "' " + inode + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  pclose(pipe);
  return bytes;
}

// A failed open is only a non-fatal expectation, so the returned pointer may be null; callers that
// need a volume check it with ASSERT_TRUE.
std::unique_ptr<TNtfsVolume> Open(const std::string& image) {
  TNtfsOpenResult opened = OpenNtfsVolume(image);
  EXPECT_EQ(opened.Failure, TNtfsOpenFailure::None) << image;
  return std::move(opened.Volume);
}

class NtfsFileContentAsIcat : public ::testing::TestWithParam<const char*> {};

// Every deleted file the scan lists (fragmented, in extension records, resident, hard-linked).
TEST_P(NtfsFileContentAsIcat, EveryListedFileReadsAsIcatReadsIt) {
  const std::string image = FixturePath(GetParam());
  const TNtfsScanResult scan =
      FastScanNtfsDirect({.SourcePath = image, .Where = swDiskImage, .Masks = {"*.*"}}, TScanContext{});
  ASSERT_FALSE(scan.Found.empty());
  auto volume = Open(image);
  ASSERT_TRUE(volume);
  for (const TFoundFile& file : scan.Found) {
    const std::vector<uint8_t> icat = IcatContent(image, file.Inode);
    EXPECT_EQ(Content(*volume, file.Inode) == icat, true) << file.FullPath << " (" << file.Inode << ")";
    // Appending "-128" names attribute type 128 (0x80) explicitly, and it must read the same as
    // the bare record number.
    EXPECT_EQ(Content(*volume, file.Inode + "-128") == icat, true) << file.FullPath;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsFileContentAsIcat,
                         ::testing::Values("ntfs_main.img", "ntfs_fragmented.img", "ntfs_c512.img", "ntfs_4kn.img"),
                         [](const auto& instance) {
                           std::string name = instance.param;
                           // The instance name is the fixture file name up to its first dot, so
                           // "ntfs_main.img" becomes "ntfs_main".
                           return name.substr(0, name.find('.'));
                         });

// A crafted record written over a free record of a copy of the 128 KiB-cluster volume.
class CraftedRecord : public ::testing::Test {
 protected:
  // The MFT record that each test overwrites; SetUp checks that the volume has more records than
  // this and that the record lies inside the first MFT run.
  static constexpr uint64_t kRecord = 40;

  void SetUp() override {
    FImage = FDir.File("c128k.img");
    test::WriteFileBytes(FImage, test::ReadFileBytes(FixturePath("ntfs_c128k.img")));
    auto volume = Open(FImage);
    ASSERT_TRUE(volume);
    FClusterSize = static_cast<uint64_t>(volume->ClusterSize);
    FClusterCount = static_cast<uint64_t>(volume->ClusterCount);
    ASSERT_GT(volume->MftRecordCount, kRecord);
    const TNtfsMftRun& first = volume->MftRuns.front();
    // Records are taken as 1024 bytes each, so record 40 starts 40960 bytes into the first run,
    // and the whole record, up to 41 * 1024 bytes, must fit in that run's clusters.
    ASSERT_GT(static_cast<uint64_t>(first.Clusters) * FClusterSize, (kRecord + 1) * 1024);
    FRecordOffset = static_cast<uint64_t>(first.Lcn) * FClusterSize + kRecord * 1024;
  }

  // Rewrites the whole image file, so each test reopens the volume afterwards to see the new
  // record. An initializedAt of 0 means no 8-byte patch is made.
  void Write(const TRecordBuilder& builder, size_t initializedAt = 0, uint64_t initialized = 0) {
    std::vector<uint8_t> bytes = test::ReadFileBytes(FImage);
    std::vector<uint8_t> record = builder.Build();
    if (initializedAt != 0) PutLE(record, initializedAt, initialized, 8);
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(FRecordOffset));
    test::WriteFileBytes(FImage, bytes);
  }

  std::vector<uint8_t> Cluster(uint64_t lcn) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(FImage);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(lcn * FClusterSize),
            bytes.begin() + static_cast<std::ptrdiff_t>((lcn + 1) * FClusterSize)};
  }

  TTempDir FDir;
  std::string FImage;
  uint64_t FClusterSize = 0;
  uint64_t FClusterCount = 0;
  uint64_t FRecordOffset = 0;
};

TEST_F(CraftedRecord, HolesAndTheUninitializedTailReadAsZeros) {
  // One hole cluster, then two clusters at LCN 2, of which only 1.5 clusters are initialized.
  const uint64_t size = 3 * FClusterSize - 100;
  const uint64_t initialized = FClusterSize + FClusterSize / 2;
  TRecordBuilder builder;
  // The run list decodes as a one-cluster hole (header 0x01, no offset bytes), then two clusters
  // at relative LCN +2 (0x11 0x02 0x02), then the terminator 0x00.
  builder.NonResident(0x80, size, {0x01, 0x01, 0x11, 0x02, 0x02, 0x00});
  Write(builder, TRecordBuilder::kFirstAttribute + 56, initialized);
  auto volume = Open(FImage);
  std::vector<uint8_t> expected(FClusterSize, 0);
  const std::vector<uint8_t> data = Cluster(2);
  // With 128 KiB clusters, size is 393116 and initialized is 196608. The expected content is
  // therefore 131072 zeros, then 65536 bytes from LCN 2, then 196508 zeros.
  expected.insert(expected.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(initialized - FClusterSize));
  expected.resize(size, 0);
  const std::vector<uint8_t> got = Content(*volume, std::to_string(kRecord));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(CraftedRecord, TheUnnamedStreamIsReadAndResidentDataComesWhole) {
  TRecordBuilder builder;
  // The named stream comes first, yet reading by record number alone must return only the unnamed
  // stream's bytes.
  builder.Resident(0x80, {'a', 'd', 's'}, u"Zone").Resident(0x80, {'m', 'a', 'i', 'n'});
  Write(builder);
  auto volume = Open(FImage);
  EXPECT_EQ(Content(*volume, std::to_string(kRecord)), (std::vector<uint8_t>{'m', 'a', 'i', 'n'}));
}

TEST_F(CraftedRecord, DamagedRunListsAreErrorsThatKeepWhatWasRead) {
  struct TCase {
    const char* What;
    uint64_t Size;
    std::vector<uint8_t> Runs;
    uint64_t KeptBytes;
  };
  // Runs start with one cluster at LCN 2 (0x11 0x01 0x02), so both cases keep exactly one cluster
  // before failing. In the second case, beyond is stored in three bytes (header 0x31) as a delta
  // from LCN 2, so that run starts seven clusters past the volume's end.
  const uint64_t beyond = FClusterCount + 5;
  const std::vector<TCase> cases = {
      {"runs end early", 3 * FClusterSize, {0x11, 0x01, 0x02, 0x00}, FClusterSize},
      {"run past the volume", 2 * FClusterSize,
       {0x11, 0x01, 0x02, 0x31, 0x01, static_cast<uint8_t>(beyond), static_cast<uint8_t>(beyond >> 8),
        static_cast<uint8_t>(beyond >> 16), 0x00},
       FClusterSize},
  };
  for (const TCase& c : cases) {
    TRecordBuilder builder;
    builder.NonResident(0x80, c.Size, c.Runs);
    Write(builder);
    auto volume = Open(FImage);
    std::string error;
    const std::vector<uint8_t> got = Content(*volume, std::to_string(kRecord), &error);
    EXPECT_FALSE(error.empty()) << c.What;
    EXPECT_EQ(got.size(), c.KeptBytes) << c.What;
  }
  auto volume = Open(FImage);
  // Each of these inode strings, malformed or naming no readable content in this volume, must
  // produce an error message.
  for (const std::string inode : {"99999999", "40-x", "40-128-1-2", "-1", "40-64"}) {
    std::string error;
    Content(*volume, inode, &error);
    EXPECT_FALSE(error.empty()) << inode;
  }
}

}  // namespace
}  // namespace vantrel
