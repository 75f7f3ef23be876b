/*
 * Tests the FAT32 scan context against small images built in memory by TFatImageBuilder. Each test
 * writes an image to a temporary file, opens it through TVolume and reads the boot-sector geometry
 * before anything else. It then checks sector reads, FAT lookups, chain and contiguous cluster
 * reads, directory reads and the log lines they leave. Failures show up as false returns, zero
 * entries or a TVantrelError message.
 */
#include "fat32/fat32_volume.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fat32/fat_image_builder.h"
#include "platform/os_error.h"

namespace vantrel {
namespace {

using test::TFatImageBuilder;

// Holds the temporary directory, the opened context and every line the context logs, so each test
// owns one image file for its lifetime.
struct TVolume {
  test::TTempDir Dir;
  TFat32ScanContext Context;
  std::vector<std::string> Lines;

  explicit TVolume(const TFatImageBuilder& image) { Open(image.Bytes); }
  explicit TVolume(const std::vector<uint8_t>& bytes) { Open(bytes); }
  void Open(const std::vector<uint8_t>& bytes) {
    test::WriteFileBytes(Dir.File("vol.img"), bytes);
    // The logger appends to Lines, so tests can compare the exact log output in order.
    Context.Logger = [this](const std::string& line) { Lines.push_back(line); };
    Context.OpenFat32Source(Dir.File("vol.img"));
  }
};

// Returns the geometry error message, or an empty string when ReadFat32Geometry does not throw.
std::string GeometryError(std::vector<uint8_t> bytes) {
  TVolume volume(bytes);
  try {
    volume.Context.ReadFat32Geometry();
  } catch (const TVantrelError& e) {
    return e.what();
  }
  return "";
}

TEST(Fat32Geometry, ReadsTheBootSectorAndLogsIt) {
  // 512 bytes per sector times 4 sectors per cluster gives 2048-byte clusters; the FAT needs (102
  // * 4 + 511) / 512 = 1 sector, which the log line reports.
  TFatImageBuilder image(512, 4, 100);
  TVolume volume(image);
  volume.Context.ReadFat32Geometry();
  const TFat32ScanContext& c = volume.Context;
  EXPECT_EQ(c.BytesPerSector, 512);
  EXPECT_EQ(c.ClusterSize, 2048u);
  EXPECT_EQ(c.FatOffset, image.FatOffset());
  EXPECT_EQ(c.DataOffset, image.DataOffset());
  EXPECT_EQ(c.RootCluster, 2u);
  EXPECT_EQ(c.ClusterOffset(5), image.ClusterOffset(5));
  EXPECT_EQ(volume.Lines, std::vector<std::string>{fmt::format(
                              "Fast FAT32 geometry: bps=512 cluster=2048 root_cluster=2 fat_sectors={}",
                              image.SectorsPerFat)});
}

TEST(Fat32Geometry, RefusesUnusableBootSectors) {
  const char* const kInvalid = "Fast FAT32 scan failed: invalid FAT32 geometry.";
  struct TCase {
    const char* Name;
    size_t Offset;
    int Width;
    uint32_t Value;
  };
  // Offsets are boot-sector fields: 11 bytes per sector, 13 sectors per cluster, 14 reserved
  // sectors, 16 FAT count, 36 FAT size and 44 root cluster; root cluster 1 is below the first data
  // cluster, 2.
  const TCase cases[] = {{"bytes per sector 0", 11, 2, 0}, {"sectors per cluster 0", 13, 1, 0},
                         {"reserved 0", 14, 2, 0},         {"no FATs", 16, 1, 0},
                         {"FAT size 0", 36, 4, 0},          {"root cluster 1", 44, 4, 1}};
  for (const TCase& c : cases) {
    TFatImageBuilder image;
    // Writes Value little-endian over Width bytes, so a 2-byte 0 clears both bytes of the field.
    for (int i = 0; i < c.Width; ++i) image.Bytes[c.Offset + i] = uint8_t(c.Value >> (8 * i));
    EXPECT_EQ(GeometryError(image.Bytes), kInvalid) << c.Name;
  }
  // 511 bytes is one short of a 512-byte boot sector, so the read itself fails before any field is
  // checked.
  EXPECT_EQ(GeometryError(std::vector<uint8_t>(511, 0)), "Fast FAT32 scan failed: cannot read boot sector.");
}

TEST(Fat32Reads, SectorAlignedReadsStraddleSectorsAndTheEnd) {
  TFatImageBuilder image(4096, 1, 20);
  // Clusters 2 to 4 get a non-repeating pattern, so a read that lands at the wrong offset would
  // compare unequal.
  for (size_t i = 0; i < 4096 * 3; ++i) image.Bytes[image.ClusterOffset(2) + i] = uint8_t(i * 7);
  std::vector<uint8_t> bytes = image.Bytes;
  bytes.resize(bytes.size() - 100);  // the last sector is cut short
  TVolume volume(bytes);
  volume.Context.ReadFat32Geometry();
  std::vector<uint8_t> out;
  // With one 4096-byte sector per cluster, this starts 2 bytes before cluster 3 and so crosses a
  // sector boundary.
  int64_t at = image.ClusterOffset(3) - 2;
  ASSERT_TRUE(volume.Context.ReadVolumeBytes(at, 4, out));
  EXPECT_EQ(out, (std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 4)));
  ASSERT_TRUE(volume.Context.ReadVolumeBytes(int64_t(bytes.size()) - 4, 4, out));
  EXPECT_EQ(out, (std::vector<uint8_t>(bytes.end() - 4, bytes.end())));
  // Two bytes remain past this offset, so a 4-byte read runs off the end and must fail rather than
  // return a short buffer.
  EXPECT_FALSE(volume.Context.ReadVolumeBytes(int64_t(bytes.size()) - 2, 4, out));
  EXPECT_TRUE(volume.Context.ReadVolumeBytes(12345, 0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(volume.Context.ReadVolumeBytes(-8, 4, out));
}

struct TChainFixture : ::testing::Test {
  // 512-byte clusters, clusters 2 to 41, and a one-sector FAT.
  TChainFixture() : Image(512, 1, 40) {}
  void Open() {
    Volume = std::make_unique<TVolume>(Image);
    Volume->Context.ReadFat32Geometry();
  }
  TFat32ScanContext& Context() { return Volume->Context; }
  TFatImageBuilder Image;
  std::unique_ptr<TVolume> Volume;
};

TEST_F(TChainFixture, FatEntriesAreMaskedAndEndChains) {
  // The top four bits of a FAT32 entry are ignored, so 0xF0000006 reads as 6.
  Image.SetFat(5, 0xF0000006);
  Image.SetFat(6, 0x0FFFFFF7);
  Open();
  EXPECT_EQ(Context().ReadFatEntry(5), 6u);
  EXPECT_TRUE(Context().IsClusterAllocated(5));
  EXPECT_TRUE(Context().IsClusterAllocated(6));  // a bad-cluster mark is not 0
  EXPECT_FALSE(Context().IsClusterAllocated(7));
  EXPECT_FALSE(Context().IsClusterAllocated(1));
  // A cluster number past the last cluster counts as unallocated even though its FAT slot lies in
  // no valid range.
  EXPECT_FALSE(Context().IsClusterAllocated(0x0FFFFFF7));
  EXPECT_EQ(Context().ReadFatEntry(0x7FFFFFFF), 0u);  // beyond the source
  TClusterData data;
  ASSERT_TRUE(Context().ReadClusterChain(5, 0, data));
  // The chain stops after 6 because its entry, 0x0FFFFFF7, ends the chain.
  EXPECT_EQ(data.Clusters, (std::vector<uint32_t>{5, 6}));
}

TEST_F(TChainFixture, ChainReadFollowsTheFatAndItsCap) {
  Image.SetFat(10, 12);
  Image.SetFat(12, 11);
  Image.SetFat(11, 0);  // a free last entry still gives its cluster
  Image.FillCluster(10, 0xA0);
  Image.FillCluster(12, 0xC0);
  Image.FillCluster(11, 0xB0);
  Image.SetFat(20, 21);
  Image.SetFat(21, 20);  // a loop
  Open();
  TClusterData data;
  ASSERT_TRUE(Context().ReadClusterChain(10, 0, data));
  EXPECT_EQ(data.Clusters, (std::vector<uint32_t>{10, 12, 11}));
  // Three 512-byte clusters; byte 512 is the first byte of the second cluster, 12.
  ASSERT_EQ(data.Data.size(), 1536u);
  EXPECT_EQ(data.Data[512], 0xC0);

  // A 1000-byte cap needs only two clusters, 1024 bytes, and the data is trimmed to exactly 1000.
  ASSERT_TRUE(Context().ReadClusterChain(10, 1000, data));
  EXPECT_EQ(data.Clusters, (std::vector<uint32_t>{10, 12}));
  EXPECT_EQ(data.Data.size(), 1000u);

  // A loop ends where a directory must: at 65,536 entries.
  ASSERT_TRUE(Context().ReadClusterChain(20, 0, data));
  // 65,536 entries of 32 bytes is 2 MiB, which at 512 bytes per cluster is 4096 clusters.
  EXPECT_EQ(data.Clusters.size(), 4096u);
  EXPECT_EQ(data.Data.size(), 2u << 20);
  ASSERT_TRUE(Context().ReadClusterChain(20, 0x7FFFFFFF, data));
  EXPECT_EQ(data.Data.size(), 2u << 20);

  EXPECT_FALSE(Context().ReadClusterChain(30, 0, data));  // free start
  EXPECT_FALSE(Context().ReadClusterChain(1, 0, data));
}

TEST_F(TChainFixture, AChainWithAnUnreadableClusterGivesNothing) {
  Image.SetFat(10, 0x00FFFFF0);  // far beyond the end of the source
  Open();
  TClusterData data;
  // One cluster outside the source fails the whole chain read.
  EXPECT_FALSE(Context().ReadClusterChain(10, 0, data));
  // The output is left empty rather than holding the part read before the failure.
  EXPECT_TRUE(data.Data.empty());
  EXPECT_TRUE(data.Clusters.empty());
}

TEST_F(TChainFixture, ContiguousReads) {
  Open();
  TClusterData data;
  ASSERT_TRUE(Context().ReadContiguousClusters(10, 0, data));
  EXPECT_EQ(data.Clusters, std::vector<uint32_t>{10});
  // 100 clusters are asked for, but the read stops at 32, clusters 3 to 34.
  ASSERT_TRUE(Context().ReadContiguousClusters(3, 100 * 512, data));
  EXPECT_EQ(data.Clusters.size(), 32u);
  EXPECT_EQ(data.Clusters.back(), 34u);
  // The volume has clusters 2..41: from 40, the third cluster is past the end.
  ASSERT_TRUE(Context().ReadContiguousClusters(40, 5 * 512, data));
  EXPECT_EQ(data.Clusters, (std::vector<uint32_t>{40, 41}));
  // A size that is not a whole number of clusters still gives exactly that many bytes.
  ASSERT_TRUE(Context().ReadContiguousClusters(10, 700, data));
  EXPECT_EQ(data.Data.size(), 700u);
  EXPECT_FALSE(Context().ReadContiguousClusters(1, 0, data));
  EXPECT_FALSE(Context().ReadContiguousClusters(0xFFFFFFFF, 10 * 512, data));
}

TEST_F(TChainFixture, DirectoryReadsAndTheirLogLines) {
  Image.SetFat(10, 0x0FFFFFFF);
  Open();
  TClusterData data;
  ASSERT_TRUE(Context().ReadDirectoryData(10, 0, false, data));
  EXPECT_FALSE(Context().ReadDirectoryData(11, 0, false, data));  // live and free: no fallback
  // Cluster 12 is free, so the chain read fails; the deleted flag allows a fallback that still
  // returns one cluster.
  ASSERT_TRUE(Context().ReadDirectoryData(12, 0, true, data));
  EXPECT_FALSE(Context().ReadDirectoryData(0x0FFFFFF0, 0, true, data));
  // Skips the first line, which ReadFat32Geometry logs; 268435440 is 0x0FFFFFF0 printed in
  // decimal.
  EXPECT_EQ(std::vector<std::string>(Volume->Lines.begin() + 1, Volume->Lines.end()),
            (std::vector<std::string>{
                "FAT32 DBG dir read chain: start=10 size=0 bytes_read=512 deleted=False",
                "FAT32 DBG dir read chain failed: start=11 size=0 deleted=False allocated=False",
                "FAT32 DBG dir read chain failed: start=12 size=0 deleted=True allocated=False",
                "FAT32 DBG deleted dir fallback: start=12 size=0 bytes_read=512",
                "FAT32 DBG dir read chain failed: start=268435440 size=0 deleted=True allocated=False",
                "FAT32 DBG deleted dir fallback failed: start=268435440 size=0",
            }));
}

}  // namespace
}  // namespace vantrel
