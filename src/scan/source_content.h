#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "scan/scan_source.h"

namespace vantrel {

// What a source's first bytes say when nothing in it could be read as a file system, so that the
// user hears why in their own terms.

// Shannon entropy of `bytes` in bits per byte (0 for no bytes, 8 for evenly spread values).
double ByteEntropy(std::span<const uint8_t> bytes);

// Whether `bytes` look like encrypted or random data: at least 4 KiB whose values are spread so
// evenly that no file system structure (which is mostly zeros and small numbers) can be among them.
bool LooksRandom(std::span<const uint8_t> bytes);

// Throws TVantrelError (ekNoFileSystem) naming `sourcePath` when the source (or the part of it
// `window` chooses) holds no bytes at all. An open failure throws the TSourceOpenError of OpenScanSource.
void CheckSourceNotEmpty(const std::string& sourcePath, const TSourceWindow& window);

// Reads the first MiB of the source (or of `window`) and tells whether it looks encrypted or random;
// false when it cannot be read.
bool SourceLooksRandom(const std::string& sourcePath, const TSourceWindow& window);

// The error text for a source whose first MiB looks encrypted or random.
std::string RandomSourceMessage(const std::string& sourcePath);

}  // namespace vantrel
