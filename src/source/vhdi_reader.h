#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// ckVhd or ckVhdx when libvhdi's own signature check takes the file for one (a VHDX begins with
// "vhdxfile"), else ckRaw.
TContainerKind VhdiImageKind(const std::string& path);

// Opens a VHD or VHDX image (its kind says which); throws TSourceOpenError naming the container
// when it cannot be read. A differencing image, which needs its parent, is refused.
std::unique_ptr<TSourceReader> OpenVhdiReader(const std::string& path);

}  // namespace vantrel
