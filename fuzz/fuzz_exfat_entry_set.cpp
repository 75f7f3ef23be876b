// The exFAT entry-set parser: the input as one set and as directory entries walked from its start,
// then as an area searched at every 512-byte boundary, whose sets are made into results for a
// volume that covers it (its heap from the second kilobyte, 512-byte clusters, a small bitmap).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deep/exfat_entry_set.h"
#include "deep/exfat_leftover_sets.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes bytes(data, size);
  TExfatEntrySet set;
  ParseExfatEntrySet(bytes, set);
  ParseExfatEntrySets(bytes);

  TExfatSetSearch search;
  for (size_t offset = 0; offset < size; offset += 512)
    search.Look(offset, bytes.subspan(offset, std::min<size_t>(size - offset, 65536)));
  TExfatSetVolume volume;
  volume.Length = size;
  volume.HeapOffset = 1024;
  volume.ClusterSize = 512;
  volume.ClusterCount = size / 512 + 1;
  TVolumeBitmap bitmap;
  bitmap.Loaded = true;
  bitmap.Bytes.assign(16, 0x5A);
  bitmap.ClusterCount = 128;
  volume.Bitmap = &bitmap;
  uint64_t found = 0;
  search.Results(volume, {"*"}, found);
  return 0;
}
