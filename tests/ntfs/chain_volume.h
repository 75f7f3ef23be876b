#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "record_builder.h"

// A small NTFS volume made byte by byte: a boot sector, the MFT at cluster 4 (4 KiB clusters,
// 1 KiB records) with record 0 ($MFT) and the root (5), then `files` deleted files from record 16 on,
// each one's parent the record before it (the first one's the root): a chain of parents as deep as
// the volume has files. Names are `nameUnits` letters ending in the record number.
namespace vantrel::test {

constexpr uint64_t kChainFirstRecord = 16;

inline std::u16string ChainFileName(uint64_t record, size_t nameUnits) {
  const std::string digits = std::to_string(record);
  const std::u16string name = u"_" + std::u16string(digits.begin(), digits.end());
  return std::u16string(nameUnits > name.size() ? nameUnits - name.size() : 0, u'n') + name;
}

inline std::vector<uint8_t> ParentChainVolume(uint64_t files, size_t nameUnits) {
  constexpr uint64_t kCluster = 4096, kRecord = 1024, kMftLcn = 4;
  const uint64_t records = kChainFirstRecord + files;
  const uint64_t mftClusters = (records * kRecord + kCluster - 1) / kCluster;
  std::vector<uint8_t> volume((kMftLcn + mftClusters) * kCluster, 0);
  std::copy_n("NTFS    ", 8, volume.begin() + 3);
  PutLE(volume, 11, 512, 2);
  volume[13] = static_cast<uint8_t>(kCluster / 512);
  PutLE(volume, 40, volume.size() / 512, 8);
  PutLE(volume, 48, kMftLcn, 8);
  volume[64] = 0xF6;  // records of 2^10 bytes
  PutLE(volume, 510, 0xAA55, 2);

  const auto put = [&](uint64_t number, const std::vector<uint8_t>& record) {
    std::copy(record.begin(), record.end(), volume.begin() + static_cast<std::ptrdiff_t>(kMftLcn * kCluster + number * kRecord));
  };
  std::vector<uint8_t> runs = {0x14};  // four bytes of length, one of offset
  for (int i = 0; i < 4; ++i) runs.push_back(static_cast<uint8_t>(mftClusters >> (8 * i)));
  runs.push_back(static_cast<uint8_t>(kMftLcn));
  runs.push_back(0);
  put(0, TRecordBuilder(0x0001).FileName(5, u"$MFT", 3).NonResident(0x80, records * kRecord, runs).Build());
  put(5, TRecordBuilder(0x0003).FileName(5, u".", 3).Build());
  const std::vector<uint8_t> content(16, 'x');
  for (uint64_t n = kChainFirstRecord; n < records; ++n)
    put(n, TRecordBuilder(0x0000)
               .StandardInformation(133000000000000000ull)
               .FileName(n == kChainFirstRecord ? 5 : n - 1, ChainFileName(n, nameUnits), 1)
               .Resident(0x80, content)
               .Build());
  return volume;
}

}  // namespace vantrel::test
