// The leftover MFT record parser: the input as one record, then as an area searched at every
// 512-byte boundary, whose records are made into results for a volume that covers it (with a
// current MFT over its second kilobyte and a small bitmap) and read back as recovery reads them.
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

  TLeftoverRecordSearch search;
  for (size_t offset = 0; offset < size; offset += 512) search.Look(offset, bytes.subspan(offset));
  TLeftoverVolume volume;
  volume.Length = size;
  volume.ClusterSize = 4096;
  volume.CurrentMft = {{1024, 2048}};
  TVolumeBitmap bitmap;
  bitmap.Loaded = true;
  bitmap.Bytes.assign(16, 0x5A);
  bitmap.ClusterCount = 100;
  volume.Bitmap = &bitmap;
  TLeftoverCounts counts;
  search.Results(volume, {"*"}, true, counts);

  std::vector<uint8_t> record;
  ReadLeftoverRecord(
      [&](uint64_t offset, void* buffer, size_t count) {
        if (offset > size || count > size - offset) return false;
        std::memcpy(buffer, data + offset, count);
        return true;
      },
      0, record);
  return 0;
}
