#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "scan/found_file.h"

namespace vantrel {

// The default texts of the five mask edits, in the order of the "What to Search" items.
extern const std::array<std::string, 5> kDefaultMaskTexts;

// The trimmed mask text of item `itemIndex` of "What to Search"; "*.*" when empty or out of range.
std::string GetMaskText(int itemIndex, const std::array<std::string, 5>& maskTexts);

// Splits at "," and ";", trims, drops empty pieces; never empty ("*.*" at least).
std::vector<std::string> ParseMaskList(const std::string& maskText);

// Whether the file name of `path` matches one of `masks`. "*" and "*.*" match every name. Throws TVantrelError
// "'%s' is an invalid mask at (%d)" when a mask that gets tested is malformed.
bool MatchesAnyMask(std::string_view path, const std::vector<std::string>& masks);

// Whether a single mask covers the whole of `name`; throws like MatchesAnyMask.
bool MatchesMask(std::string_view name, std::string_view mask);

// Whether a path is one of the file system's own structures or a system folder that the FAT32 walk
// and the library's listing leave out; never in a Recycle Bin scan.
bool IsSystemPath(std::string_view path, TScanWhere whereMode);

}  // namespace vantrel
