#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// Whether the file is a VHD or VHDX image, by libvhdi's own signature check.
bool IsVhdiImage(const std::string& path);

// Opens a VHD or VHDX image (its kind says which); throws TSourceOpenError naming the container
// when it cannot be read. A differencing image, which needs its parent, is refused.
std::unique_ptr<TSourceReader> OpenVhdiReader(const std::string& path);

}  // namespace vantrel
