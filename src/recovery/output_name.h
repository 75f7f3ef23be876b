#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// The longest file or folder name the Linux file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

// Where a found file lands below the output folder, "/"-separated: "/" separates folders, and so
// does "\" in a Windows path (a drive or share path, as the Recycle Bin keeps); anywhere else "\"
// belongs to a name (Linux writes it in names on NTFS and ext4) and becomes "_" like ":*?\"<>|" and
// control characters. Every "." or ".." folder becomes "_", a name over 255 bytes is shortened
// (FitNameComponent), and an empty path gives "recovered.bin". "C:\Users\Bob\a.txt" gives
// "C_/Users/Bob/a.txt"; "docs/a\x.txt" gives "docs/a_x.txt".
std::string RecoveryRelativePath(const std::string& fullPath);

// `name` when it fits in `maxBytes`; otherwise its start, cut on a UTF-8 character boundary, then
// "~" and eight hex digits of a hash of the whole name (so that two long names sharing a start stay
// apart), then its extension.
std::string FitNameComponent(std::string_view name, size_t maxBytes = kMaxNameBytes);

// "name (n).ext" for `number` > 1, shortened to fit in `maxBytes`; `name` itself for 1.
std::string NumberedName(std::string_view name, int number, size_t maxBytes = kMaxNameBytes);

}  // namespace vantrel
