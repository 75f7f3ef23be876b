/*
 * Checks which 512-byte clusters CheckDirectoryCluster accepts as folder data, and how
 * HasFolderDotEntries recognises the first cluster of a folder. Clusters are built from 32-byte
 * entries made by the image builder's helpers: long names are placed before their short entry with
 * a matching checksum, and runs are joined in order. Each case states whether the cluster is
 * valid. Only for valid clusters does it also state whether an end marker was reached and how many
 * entries were counted. Every check runs against a volume whose clusters end before kEnd.
 */
#include "fat32/fat32_dir_check.h"

#include <gtest/gtest.h>

#include "fat32/fat_image_builder.h"

namespace vantrel {
namespace {

using test::Deleted;
using test::DotEntries;
using test::LfnEntries;
using test::ShortEntry;
using TEntries = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kEnd = 1000;  // one past the volume's last cluster

// Entry i goes at byte i × 32 of a zero-filled buffer, so the slot after the last entry starts
// with 0x00 and reads as the end marker; sixteen entries fill the default 512 bytes exactly.
std::vector<uint8_t> Cluster(const TEntries& entries, size_t size = 512) {
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < entries.size(); ++i) std::copy(entries[i].begin(), entries[i].end(), bytes.begin() + i * 32);
  return bytes;
}

// The long-name parts carry the checksum of the short entry's 11-byte name, so the run reads as
// that entry's own.
TEntries Named(const std::u16string& name, std::vector<uint8_t> shortEntry) {
  TEntries entries = LfnEntries(name, test::Checksum11(shortEntry));
  entries.push_back(std::move(shortEntry));
  return entries;
}

TEntries Join(std::initializer_list<TEntries> parts) {
  TEntries all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Fat32DirCheck, WhatReadsAsAFolderCluster) {
  const std::vector<uint8_t> photo = ShortEntry("IMG_00~1JPG", 0x20, 40, 5000);
  const TEntries named = Named(u"holiday photo number one.jpg", photo);
  std::vector<uint8_t> wrongChecksum = photo;
  // Changing one name byte changes the short name's checksum, so a long-name run built for photo
  // no longer belongs to this entry.
  wrongChecksum[3] = 'X';
  TEntries mixedRun = Deleted(named);
  // Byte 13 of a long-name entry holds the checksum; flipping a bit in the run's second entry
  // leaves one deleted run with two different checksums.
  mixedRun[1][13] ^= 1;
  std::vector<uint8_t> text(512);
  // Repeating English text with no zero byte anywhere must not read as folder entries.
  for (size_t i = 0; i < text.size(); ++i) text[i] = "The quick brown fox jumps. "[i % 27];
  std::vector<uint8_t> trailing = Cluster(named);
  trailing[500] = 7;  // something after the end marker
  std::vector<uint8_t> badLfn = Cluster(named);
  badLfn[26] = 1;  // a long-name entry's cluster field is always 0

  // In the first case, 2 dot entries, 3 long-name parts for the 28-character name (13 characters a
  // part) and 1 short entry give 6 entries. The full-cluster case holds 15 short entries and one
  // long-name part, 16 × 32 = 512 bytes, so no end marker is seen, yet the cluster is valid with
  // the name left to go on in the next cluster.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Valid;
    bool Ends;
    size_t Entries;
  } cases[] = {
      {"dots, a live long name, end", Cluster(Join({DotEntries(9, 0), named})), true, true, 6},
      {"deleted long name and entry", Cluster(Deleted(named)), true, true, 4},
      {"full cluster, long name running on", Cluster(Join({TEntries(15, ShortEntry("A       TXT", 0x20, 3, 1)),
                                                            {LfnEntries(u"next", 1)[0]}})),
       true, false, 16},
      {"all zero", Cluster({}), true, true, 0},
      {"live long name for another short name", Cluster(Join({LfnEntries(u"holiday photo number one.jpg",
                                                                        test::Checksum11(photo)),
                                                             {wrongChecksum}})),
       false, false, 3},
      {"deleted run with two checksums", Cluster(mixedRun), false, false, 1},
      {"long-name cluster field set", badLfn, false, false, 0},
      {"text", text, false, false, 0},
      {"bytes after the end marker", trailing, false, true, 3},
      {"cluster beyond the volume", Cluster({ShortEntry("FILE    TXT", 0x20, kEnd, 1)}), false, false, 0},
      {"reserved attribute bits", Cluster({ShortEntry("FILE    TXT", 0x60, 3, 1)}), false, false, 0},
      {"forbidden name byte", Cluster({ShortEntry("FI*E    TXT", 0x20, 3, 1)}), false, false, 0},
      {"month 13", Cluster({ShortEntry("FILE    TXT", 0x20, 3, 1, uint16_t((40 << 9) | (13 << 5) | 1))}), false, false,
       0},
      {"dot entry past the start", Cluster({ShortEntry("FILE    TXT", 0x20, 3, 1), ShortEntry("FILE2   TXT", 0x20, 3, 1),
                                            DotEntries(9, 0)[0]}),
       false, false, 2},
  };
  for (const TCase& c : cases) {
    TDirClusterCheck check = CheckDirectoryCluster(c.Bytes, kEnd);
    EXPECT_EQ(check.Valid, c.Valid) << c.Name;
    // For rejected clusters only the verdict is compared; the Ends and Entries written in those
    // cases are not checked.
    if (!c.Valid) continue;
    EXPECT_EQ(check.Ends, c.Ends) << c.Name;
    EXPECT_EQ(check.Entries, c.Entries) << c.Name;
  }
}

TEST(Fat32DirCheck, AFolderBeginsWithItsDotEntries) {
  uint32_t parent = 99;
  // DotEntries(9, 0) gives a "." naming cluster 9 and a ".." naming 0, which comes back through
  // parent; parent starts at 99 so the write can be seen.
  EXPECT_TRUE(HasFolderDotEntries(Cluster(DotEntries(9, 0)), 9, kEnd, &parent));
  EXPECT_EQ(parent, 0u);
  EXPECT_TRUE(HasFolderDotEntries(Cluster(DotEntries(9, 7)), 9, kEnd, &parent));
  EXPECT_EQ(parent, 7u);
  EXPECT_FALSE(HasFolderDotEntries(Cluster(DotEntries(9, 0)), 10, kEnd));   // "." names another cluster
  EXPECT_FALSE(HasFolderDotEntries(Cluster(DotEntries(9, 9)), 9, kEnd));    // ".." names itself
  EXPECT_FALSE(HasFolderDotEntries(Cluster(DotEntries(9, kEnd)), 9, kEnd));  // ".." beyond the volume
  TEntries notDirectory = DotEntries(9, 0);
  // Byte 11 is the attribute byte; 0x20 without the directory bit makes ".." a plain file entry.
  notDirectory[1][11] = 0x20;
  EXPECT_FALSE(HasFolderDotEntries(Cluster(notDirectory), 9, kEnd));
  // ".." first and "." second is refused, so the order of the two entries counts.
  EXPECT_FALSE(HasFolderDotEntries(Cluster({DotEntries(9, 0)[1], DotEntries(9, 0)[0]}), 9, kEnd));
  EXPECT_FALSE(HasFolderDotEntries(Cluster({ShortEntry("FILE    TXT", 0x20, 3, 1)}), 9, kEnd));
  // 63 bytes are one short of the two 32-byte dot entries.
  EXPECT_FALSE(HasFolderDotEntries(std::vector<uint8_t>(63, 0), 9, kEnd));
}

}  // namespace
}  // namespace vantrel
