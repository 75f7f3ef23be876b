/*
 * Turns an NTFS run list into runs with absolute cluster numbers, and sorts runs gathered from
 * several extents into file order. Offsets in the list are relative: each record's offset moves a
 * running LCN, and each run's cluster count advances the running VCN.
 */
#include "ntfs/run_list.h"

#include <algorithm>

namespace vantrel {

std::vector<TNtfsMftRun> DecodeRunList(TBytes bytes, int64_t start, int64_t length) {
  std::vector<TNtfsMftRun> runs;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t end = WrapAdd(start, length);
  int64_t pos = start;
  int64_t lcn = 0;
  int64_t vcn = 0;
  while (pos < end && pos < size) {
    if (pos < 0) break;
    const uint8_t header = bytes[static_cast<size_t>(pos)];
    ++pos;
    if (header == 0) break;
    // The low nibble is the byte width of the cluster count and the high nibble that of the
    // offset; header 0x21 means a 1-byte count, then a 2-byte offset added to the running LCN.
    const int lengthSize = header & 0x0F;
    const int offsetSize = header >> 4;
    if (lengthSize == 0 || pos + lengthSize + offsetSize > size) break;
    const int64_t clusters = ReadSignedLE(bytes, pos, lengthSize);
    pos += lengthSize;
    int64_t runLcn = 0;
    // With no offset field, lcn stays where it was and the run is stored with Lcn 0, a hole.
    if (offsetSize != 0) {
      lcn = WrapAdd(lcn, ReadSignedLE(bytes, pos, offsetSize));
      pos += offsetSize;
      runLcn = lcn;
    }
    runs.push_back({vcn, runLcn, clusters});
    vcn = WrapAdd(vcn, clusters);
  }
  return runs;
}

void SortRunsByVcn(std::vector<TNtfsMftRun>& runs) {
  std::stable_sort(runs.begin(), runs.end(), [](const TNtfsMftRun& a, const TNtfsMftRun& b) { return a.Vcn < b.Vcn; });
}

}  // namespace vantrel
