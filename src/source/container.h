#pragma once
#include <memory>
#include <string>

#include "source/source_reader.h"

namespace vantrel {

// The container kind of an image file, told by content: each container library's own signature
// check (for the libraries this build links), then the numbered first segment of a split raw
// image with its next segment beside it; anything else, and any device, is raw.
TContainerKind DetectContainer(const std::string& path);

// Opens an image file of a container kind other than raw; throws TSourceOpenError naming the
// container when its tables cannot be read.
std::unique_ptr<TSourceReader> OpenContainer(const std::string& path, TContainerKind kind);

// The reader child's image type for a container (its "-i" argument): "ewf", "vmdk", "vhd" (VHD and
// VHDX), "raw" (split raw), "qcow"; empty for raw, which needs none.
std::string ContainerTypeWord(TContainerKind kind);

}  // namespace vantrel
