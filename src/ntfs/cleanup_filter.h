#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Whether the mask list asks for all files ("*" or "*.*" among its masks, or no mask at all); the
// direct NTFS scan then hides system, temporary and build noise.
bool IsDefaultMaskList(const std::vector<std::string>& masks);

// Whether a deleted file is noise by its name and size (zero-byte, "$"/"~" names, temporary,
// system and build file types).
bool IsNoiseName(std::string_view name, int64_t size);

// Lower case, "/" separators, no doubled "/".
std::string NormalizeNoisePath(std::string_view path);

// Whether a rebuilt path is noise: by its file name and size, or by lying in a system, temporary,
// package or build folder.
bool IsNoisePath(std::string_view path, int64_t size);

}  // namespace vantrel
