// The start of a disk through the MBR/GPT reader, written to /dev/shm and opened as an image (and
// through its container's reader when it is an E01, VMDK, VHD or qcow2 image). An input that begins
// with "SPLIT" is cut into the numbered segments of a split raw set instead (see WriteShmSplitSet),
// some of them of other sizes or missing: such a set opens only when it is whole.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scan/partition_table.h"
#include "scan/scan_source.h"

using namespace vantrel;

namespace {

constexpr char kSplitMarker[] = "SPLIT";
constexpr size_t kSplitMarkerSize = sizeof(kSplitMarker) - 1;

// A split set's segments, as they were written: -1 for one left out.
struct TWrittenSet {
  std::string First;
  std::vector<int64_t> Sizes;
};

// After the marker: the number of segments (2 to 5), then one byte each, the segment's size in
// 16-byte units (0xFF: the segment is left out), then the bytes, handed out in order.
bool WriteShmSplitSet(const uint8_t* data, size_t size, TWrittenSet& set) {
  if (size < kSplitMarkerSize + 1 || std::memcmp(data, kSplitMarker, kSplitMarkerSize) != 0) return false;
  const size_t count = 2 + data[kSplitMarkerSize] % 4;
  size_t at = kSplitMarkerSize + 1 + count;
  if (size < at) return false;
  static const std::string stem = fuzz::ShmImagePath() + ".split.";
  static const bool cleanup = [] {
    std::atexit([] {
      for (int i = 1; i <= 5; ++i) unlink((stem + "00" + std::to_string(i)).c_str());
    });
    return true;
  }();
  (void)cleanup;
  set.First = stem + "001";
  for (size_t i = 0; i < 5; ++i) {
    const std::string name = stem + "00" + std::to_string(i + 1);
    unlink(name.c_str());
    if (i >= count) continue;
    const uint8_t units = data[kSplitMarkerSize + 1 + i];
    if (units == 0xFF && i > 0) {
      set.Sizes.push_back(-1);
      continue;
    }
    const size_t bytes = std::min<size_t>(size - at, size_t{units} * 16);
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (bytes > 0 && std::fwrite(data + at, 1, bytes, f) != bytes) std::abort();
    std::fclose(f);
    at += bytes;
    set.Sizes.push_back(static_cast<int64_t>(bytes));
  }
  return true;
}

// A split set that opened is whole and every segment but the last is as long as the first.
void CheckOpenedSet(const TWrittenSet& set, const TScanSource& source) {
  // A first segment that reads as another container, or stands alone (a plain file), is not a set.
  if (source.Container() != ckSplitRaw) return;
  size_t present = 0;
  while (present < set.Sizes.size() && set.Sizes[present] >= 0) ++present;
  for (size_t i = present; i < set.Sizes.size(); ++i)
    if (set.Sizes[i] >= 0) __builtin_trap();  // a segment past a gap was there: the set had a gap
  uint64_t total = 0;
  for (size_t i = 0; i < present; ++i) {
    if (i > 0 && i + 1 < present && set.Sizes[i] != set.Sizes[0]) __builtin_trap();
    total += static_cast<uint64_t>(set.Sizes[i]);
  }
  if (source.Size() != total || source.Segments().size() != present) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TWrittenSet set;
  const bool split = WriteShmSplitSet(data, size, set);
  const std::string& path = split ? set.First : fuzz::WriteShmImage(data, size);
  std::unique_ptr<TScanSource> source;
  try {
    source = OpenScanSource(path);
  } catch (const TSourceOpenError&) {
    return 0;  // a container whose tables cannot be read, or a split set that is not whole, is refused
  }
  if (split) CheckOpenedSet(set, *source);
  TPartitionTable table = ReadPartitionTable(*source);
  for (const TPartition& p : table.Partitions) {
    if (p.SectorCount == 0 || p.StartByte() + p.LengthBytes() > source->Size()) __builtin_trap();
  }
  return 0;
}
