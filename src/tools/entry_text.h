#pragma once
#include <string>
#include <string_view>

namespace vantrel {

// Whether the trimmed text is N, N-T or N-T-I in ASCII digits.
bool IsValidInodeText(std::string_view text);

// Whether a mode text ("d/drwxr-xr-x": the type by name, "/", the type by metadata) denotes a folder.
bool IsDirectoryMode(std::string_view mode);

// Whether a type-letter mode text ("r/rrwxrwxrwx", "-/rrwxrwxrwx") says a regular file, by the
// directory entry's type or the metadata's.
bool IsRegularFileMode(std::string_view mode);

// Whether a name or path looks like a folder: a trailing separator, an empty, "." or ".." last part,
// or a last part without a dot.
bool LooksLikeFolderName(std::string_view name);

// "/" separators, one leading "/", no trailing "/"; empty stays empty.
std::string NormalizePathFilter(std::string_view text);

}  // namespace vantrel
