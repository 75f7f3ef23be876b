#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// Whether the file is a QEMU copy-on-write image, by libqcow's own signature check.
bool IsQcowImage(const std::string& path);

// Opens a qcow2 (or qcow) image; throws TSourceOpenError naming the container when it cannot be
// read. An image on a backing file, which needs that file, is refused.
std::unique_ptr<TSourceReader> OpenQcowReader(const std::string& path);

}  // namespace vantrel
