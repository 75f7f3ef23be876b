// Entry frames as the reader child sends them: each payload (after a 2-byte little-endian length)
// through DecodeListedEntry and the field tests, then the decoded listing through the filter that
// makes results of it. The first line is the folder prefix.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/found_file.h"
#include "tools/entry_text.h"
#include "tools/listed_files.h"
#include "tools/reader_listing.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  size_t at = 0;
  std::string prefix;
  while (at < input.size() && input[at] != '\n') prefix += static_cast<char>(input[at++]);
  if (at < input.size()) ++at;
  std::vector<TListedEntry> entries;
  while (at + 2 <= input.size()) {
    const size_t length = std::min<size_t>(input[at] | input[at + 1] << 8, input.size() - at - 2);
    at += 2;
    TListedEntry entry;
    if (DecodeListedEntry(input.subspan(at, length), entry)) {
      IsValidInodeText(entry.Inode);
      IsDirectoryMode(entry.Mode);
      LooksLikeFolderName(entry.Path);
      entries.push_back(std::move(entry));
    }
    at += length;
  }
  std::vector<TFoundFile> found;
  const TScanWhere where = (size & 1) ? swFolder : swRecycleBin;
  FoundFilesFromListing(entries, NormalizePathFilter(prefix), where, {"*.*"}, found);
  return 0;
}
