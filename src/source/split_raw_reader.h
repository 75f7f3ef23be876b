#pragma once
#include <memory>
#include <string>
#include <vector>

#include "source/source_reader.h"

namespace vantrel {

// The numbered files of a split raw image named by its first segment: "NAME.001" (or ".000", "_001",
// any width of three digits or more), and beside it "NAME.002", ... of the same width.
struct TSplitRawSet {
  std::vector<std::string> Segments;  // the first segment and those that follow it without a gap
  // The first number missing before a later segment (empty when none is): the set is not whole.
  std::string MissingSegment;
  std::string SegmentAfterGap;  // the first segment found after the missing one
};

// The set of a first segment. Segments is empty when the name is not a first segment, or when it
// stands alone (no other segment of its name is beside it).
TSplitRawSet FindSplitRawSet(const std::string& path);

// The segments that follow each other from the first (FindSplitRawSet(path).Segments).
std::vector<std::string> SplitRawSegments(const std::string& path);

// Opens a set as one media, read-only. Throws TSourceOpenError naming the segment when one is
// missing between others, cannot be opened, or has a size other than the first segment's (only the
// last may be shorter): a short segment in the middle would shift every byte after it.
std::unique_ptr<TSourceReader> OpenSplitRawReader(const TSplitRawSet& set);

}  // namespace vantrel
