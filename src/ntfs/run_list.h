#pragma once
#include <cstdint>
#include <vector>

#include "ntfs/byte_reader.h"

namespace vantrel {

// One data run: a contiguous stretch of a file's clusters. Lcn 0 marks a hole.
struct TNtfsMftRun {
  int64_t Vcn = 0;
  int64_t Lcn = 0;
  int64_t Clusters = 0;
  bool operator==(const TNtfsMftRun&) const = default;
};

// Decodes the run list that starts at `start` and may take `length` bytes. A header of 0, a length
// field of 0 or fields that pass the end of `bytes` end the list. Negative lengths are kept as they
// are; callers skip runs whose Lcn or Clusters is 0 or less.
std::vector<TNtfsMftRun> DecodeRunList(TBytes bytes, int64_t start, int64_t length);

// Runs gathered from several extents, put in file order (equal VCNs keep their order).
void SortRunsByVcn(std::vector<TNtfsMftRun>& runs);

}  // namespace vantrel
