#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// The fields of one body-format line that the listing readers use.
struct TBodyLine {
  std::string Name;   // the path, " (deleted)" and similar marks included
  std::string Inode;  // N, N-T or N-T-I
  std::string Mode;   // e.g. r/rrwxrwxrwx, d/drwxr-xr-x
  int64_t Size = -1;
  int64_t ModTime = -1;  // Unix seconds
};

// Reads a body-format line from its end (a name may contain "|"). False for fewer than 11 fields or
// an empty name or inode; `out` keeps what was read.
bool ReadBodyLine(std::string_view line, TBodyLine& out);

// Whether the trimmed text is N, N-T or N-T-I in ASCII digits.
bool IsValidInodeText(std::string_view text);

// Whether a mode text (type letters, octal or decimal numeric mode) denotes a folder.
bool IsDirectoryMode(std::string_view mode);

// Whether a type-letter mode text ("r/rrwxrwxrwx", "-/rrwxrwxrwx") says a regular file, by the
// directory entry's type or the metadata's.
bool IsRegularFileMode(std::string_view mode);

// Octal digits only; an empty text fails; overflow wraps.
bool TryParseOctal(std::string_view text, uint64_t& value);

// Whether a name or path looks like a folder: a trailing separator, an empty, "." or ".." last part,
// or a last part without a dot.
bool LooksLikeFolderName(std::string_view name);

// "/" separators, one leading "/", no trailing "/"; empty stays empty.
std::string NormalizePathFilter(std::string_view text);

// Reads a number field: leading blanks, an optional sign, decimal digits or "$"/"0x" hex digits.
bool TryParseBodyInt64(std::string_view text, int64_t& value);

}  // namespace vantrel
