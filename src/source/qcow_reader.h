#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// Whether the file begins with the QEMU copy-on-write magic "QFI\xFB".
bool IsQcowImage(const std::string& path);

// Opens a qcow2 image (versions 2 and 3, plain or deflate-compressed clusters); throws
// TSourceOpenError naming the container when its header or tables cannot be used. An overlay on a
// backing file, an encrypted image and features this reader does not know are refused.
std::unique_ptr<TSourceReader> OpenQcowReader(const std::string& path);

}  // namespace vantrel
