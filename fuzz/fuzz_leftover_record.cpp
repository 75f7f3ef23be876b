// The leftover MFT record parser: the input as one record, then as an area searched at every
// 512-byte boundary, whose records are made into results for a volume that covers it (with a
// current MFT over its second kilobyte, a small bitmap, and attribute lists read from the input)
// and read back as recovery reads them, each result's records by its inode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deep/leftover_records.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes bytes(data, size);
  std::vector<uint8_t> scratch;
  TParsedRecord parsed;
  ParseLeftoverRecord(bytes, scratch, parsed);

  const TVolumeReadAt readAt = [&](uint64_t offset, void* buffer, size_t count) {
    if (offset > size || count > size - offset) return false;
    std::memcpy(buffer, data + offset, count);
    return true;
  };
  TLeftoverRecordSearch search;
  for (size_t offset = 0; offset < size; offset += 512) search.Look(offset, bytes.subspan(offset));
  TLeftoverVolume volume;
  volume.ReadAt = readAt;
  volume.Length = size;
  volume.ClusterSize = 512;
  volume.CurrentMft = {{1024, 2048}};
  TVolumeBitmap bitmap;
  bitmap.Loaded = true;
  bitmap.Bytes.assign(16, 0x5A);
  bitmap.ClusterCount = 100;
  volume.Bitmap = &bitmap;
  TLeftoverCounts counts;
  std::vector<uint64_t> sectors;
  std::vector<std::vector<uint8_t>> records;
  for (const TFoundFile& file : search.Results(volume, {"*"}, true, counts))
    if (ParseLeftoverInode(file.Inode, sectors)) ReadLeftoverRecords(readAt, sectors, records);

  const uint64_t first = 0;
  ReadLeftoverRecords(readAt, {&first, 1}, records);
  return 0;
}
