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

// The Sleuth Kit tools' image-type switch for a container, with its leading blank: " -i ewf",
// " -i vmdk", " -i vhd" (VHD and VHDX), " -i raw" (split raw), " -i qcow"; empty for raw.
std::string ContainerImageSwitch(TContainerKind kind);

// Whether the direct engines read a source with this image-type switch: no switch, "-i raw", or
// a switch ContainerImageSwitch gives, since every such source is read through its container.
bool DirectlyReadsImageSwitch(const std::string& imageSwitch);


}  // namespace vantrel
