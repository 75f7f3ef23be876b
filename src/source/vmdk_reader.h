#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// Whether the file is a VMDK image (sparse extent or descriptor), by libvmdk's own signature check.
bool IsVmdkImage(const std::string& path);

// Opens a VMDK image with the extent files its descriptor names; throws TSourceOpenError naming
// the container when it cannot be read. A snapshot that needs its parent disk is refused.
std::unique_ptr<TSourceReader> OpenVmdkReader(const std::string& path);

}  // namespace vantrel
