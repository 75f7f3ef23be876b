#pragma once
#include <memory>
#include <string>
#include <vector>

#include "source/source_reader.h"

namespace vantrel {

// The segments of a split raw image named by its first segment: "NAME.001" (or ".000", "_001",
// any width of three digits or more) followed by "NAME.002", ... beside it, in order. Empty when
// the name is not a first segment or no second segment follows.
std::vector<std::string> SplitRawSegments(const std::string& path);

// Opens the segments as one media, read-only; throws TSourceOpenError when one cannot be opened.
std::unique_ptr<TSourceReader> OpenSplitRawReader(std::vector<std::string> segments);

}  // namespace vantrel
