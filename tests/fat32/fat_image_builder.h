#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace vantrel::test {

// A small FAT32 volume laid out in memory, for cases real tools do not make: loops, broken
// geometry, hand-written entries. One FAT copy is written (the engine reads only the first).
class TFatImageBuilder {
 public:
  TFatImageBuilder(uint16_t bytesPerSector = 512, uint8_t sectorsPerCluster = 1, uint32_t clusters = 64,
                   uint8_t numberOfFats = 2)
      : BytesPerSector(bytesPerSector),
        SectorsPerCluster(sectorsPerCluster),
        NumberOfFats(numberOfFats),
        ClusterCount(clusters) {
    SectorsPerFat = ((clusters + 2) * 4 + bytesPerSector - 1) / bytesPerSector;
    Bytes.assign(static_cast<size_t>(DataOffset() + int64_t(clusters) * ClusterSize()), 0);
    Put16(11, bytesPerSector);
    Bytes[13] = sectorsPerCluster;
    Put16(14, kReserved);
    Bytes[16] = numberOfFats;
    Put32(32, kReserved + numberOfFats * SectorsPerFat + clusters * sectorsPerCluster);
    Put32(36, SectorsPerFat);
    Put32(44, 2);
    std::string type = "FAT32   ";
    std::copy(type.begin(), type.end(), Bytes.begin() + 82);
    Put16(510, 0xAA55);
    SetFat(0, 0x0FFFFFF8);
    SetFat(1, 0x0FFFFFFF);
    SetFat(2, 0x0FFFFFFF);  // root
  }

  static constexpr uint16_t kReserved = 32;
  uint16_t BytesPerSector;
  uint8_t SectorsPerCluster;
  uint8_t NumberOfFats;
  uint32_t ClusterCount;
  uint32_t SectorsPerFat;
  std::vector<uint8_t> Bytes;

  uint32_t ClusterSize() const { return uint32_t(BytesPerSector) * SectorsPerCluster; }
  int64_t FatOffset() const { return int64_t(kReserved) * BytesPerSector; }
  int64_t DataOffset() const { return int64_t(BytesPerSector) * (kReserved + NumberOfFats * SectorsPerFat); }
  int64_t ClusterOffset(uint32_t cluster) const { return DataOffset() + int64_t(cluster - 2) * ClusterSize(); }

  void Put16(int64_t at, uint16_t v) {
    Bytes[at] = uint8_t(v);
    Bytes[at + 1] = uint8_t(v >> 8);
  }
  void Put32(int64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[at + i] = uint8_t(v >> (8 * i));
  }
  void SetFat(uint32_t cluster, uint32_t value) { Put32(FatOffset() + 4 * int64_t(cluster), value); }
  // Links the clusters into one chain ending with end-of-chain.
  void Chain(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i)
      SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0x0FFFFFFF);
  }
  void FillCluster(uint32_t cluster, uint8_t value) {
    std::fill_n(Bytes.begin() + ClusterOffset(cluster), ClusterSize(), value);
  }
  // Writes a 32-byte entry as entry `index` of the directory data starting in `cluster` (the
  // entries continue into the following clusters of the volume).
  void PutEntry(uint32_t cluster, size_t index, const std::vector<uint8_t>& entry) {
    std::copy(entry.begin(), entry.end(), Bytes.begin() + ClusterOffset(cluster) + int64_t(index) * 32);
  }
  // Appends entries in order from `index`; returns the next free index.
  size_t PutEntries(uint32_t cluster, size_t index, const std::vector<std::vector<uint8_t>>& entries) {
    for (const auto& e : entries) PutEntry(cluster, index++, e);
    return index;
  }

  std::string Save(const TTempDir& dir, const std::string& name = "vol.img") const {
    std::string path = dir.File(name);
    WriteFileBytes(path, Bytes);
    return path;
  }
};

// A short entry: `name11` is the 11 raw name bytes ("REPORT  TXT").
inline std::vector<uint8_t> ShortEntry(const std::string& name11, uint8_t attr, uint32_t start, uint32_t size,
                                       uint16_t date = 0x5A21, uint16_t time = 0x6000) {
  std::vector<uint8_t> e(32, 0);
  for (size_t i = 0; i < 11; ++i) e[i] = i < name11.size() ? uint8_t(name11[i]) : ' ';
  e[11] = attr;
  e[20] = uint8_t(start >> 16);
  e[21] = uint8_t(start >> 24);
  e[22] = uint8_t(time);
  e[23] = uint8_t(time >> 8);
  e[24] = uint8_t(date);
  e[25] = uint8_t(date >> 8);
  e[26] = uint8_t(start);
  e[27] = uint8_t(start >> 8);
  for (int i = 0; i < 4; ++i) e[28 + i] = uint8_t(size >> (8 * i));
  return e;
}

// The "." and ".." entries that begin a folder's first cluster.
inline std::vector<std::vector<uint8_t>> DotEntries(uint32_t cluster, uint32_t parent) {
  return {ShortEntry(".          ", 0x10, cluster, 0), ShortEntry("..         ", 0x10, parent, 0)};
}

inline uint8_t Checksum11(const std::vector<uint8_t>& shortEntry) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortEntry[i]);
  return sum;
}

// The long-name entries of `name` (UTF-16 code units), highest part first, as stored.
inline std::vector<std::vector<uint8_t>> LfnEntries(const std::u16string& name, uint8_t checksum) {
  static const int kOffsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  size_t parts = (name.size() + 12) / 13;
  std::vector<std::vector<uint8_t>> out;
  for (size_t p = parts; p >= 1; --p) {
    std::vector<uint8_t> e(32, 0);
    e[0] = uint8_t(p | (p == parts ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = checksum;
    for (size_t k = 0; k < 13; ++k) {
      size_t at = (p - 1) * 13 + k;
      uint16_t unit = at < name.size() ? uint16_t(name[at]) : (at == name.size() ? 0 : 0xFFFF);
      e[kOffsets[k]] = uint8_t(unit);
      e[kOffsets[k] + 1] = uint8_t(unit >> 8);
    }
    out.push_back(e);
  }
  return out;
}

// The same entries with byte 0 set to 0xE5, as a delete leaves them.
inline std::vector<std::vector<uint8_t>> Deleted(std::vector<std::vector<uint8_t>> entries) {
  for (auto& e : entries) e[0] = 0xE5;
  return entries;
}

inline std::vector<uint8_t> Deleted(std::vector<uint8_t> entry) {
  entry[0] = 0xE5;
  return entry;
}

}  // namespace vantrel::test
