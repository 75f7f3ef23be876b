#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/scan_source.h"

namespace vantrel {

// fsExfat is never detected here: the reader child lists such volumes a deep scan finds.
enum TFileSystemKind { fsNone, fsNtfs, fsFat32, fsExfat };

// The file system a source holds, told from its first sector (read through the source's container).
// A source (device or image file) that cannot be opened throws the TSourceOpenError of
// OpenScanSource; a failed read gives fsNone.
TFileSystemKind DetectFileSystem(const std::string& sourcePath, const TSourceWindow& window = {});

// The same rules over the first `size` bytes of a source (512 are looked at).
TFileSystemKind DetectFileSystemFromBootSector(const uint8_t* bytes, size_t size);

// "NTFS", "FAT32", "exFAT" or "".
std::string FileSystemKindText(TFileSystemKind kind);

}  // namespace vantrel
