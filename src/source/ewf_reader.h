#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// Whether the file begins an Expert Witness (E01/Ex01) image, by libewf's own signature check.
bool IsEwfImage(const std::string& path);

// Opens an E01 image with every segment beside it (.E01, .E02, ...); throws TSourceOpenError
// naming the container when it cannot be read.
std::unique_ptr<TSourceReader> OpenEwfReader(const std::string& path);

}  // namespace vantrel
