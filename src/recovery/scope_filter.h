#pragma once
#include <functional>
#include <string>

#include "scan/found_file.h"

namespace vantrel {

// The comparable form of a path: "/" separators, no repeated "/", no drive, no leading or trailing
// "/", ASCII letters in lower case ("C:\Users\Bob\" and "/users//bob" both give "users/bob").
std::string NormalizeScopePath(const std::string& path);

// Cuts `found` down to the chosen folder (swFolder) or to the entries inside Recycle Bin folders
// (swRecycleBin); disk and image scans keep everything. Writes one line with `log`, and for a
// Recycle Bin scan calls `enrichRecycleBin` last (also when nothing was kept).
void ApplyScopeFilter(std::vector<TFoundFile>& found, TScanWhere whereMode, const std::string& pathFilter,
                      const std::function<void(const std::string&)>& log,
                      const std::function<void()>& enrichRecycleBin);

}  // namespace vantrel
