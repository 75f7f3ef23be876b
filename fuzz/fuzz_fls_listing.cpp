// An fls body-format listing: every line through ReadBodyLine and the field readers, then the whole
// text through ParseFlsOutput. The first line is the folder prefix; the rest is the listing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/found_file.h"
#include "tools/body_format.h"
#include "tools/fls_parser.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t firstBreak = input.find('\n');
  const std::string prefix = firstBreak == std::string::npos ? std::string() : input.substr(0, firstBreak);
  const std::string text = firstBreak == std::string::npos ? input : input.substr(firstBreak + 1);

  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    TBodyLine body;
    if (ReadBodyLine(line, body)) {
      IsValidInodeText(body.Inode);
      IsDirectoryMode(body.Mode);
      LooksLikeFolderName(body.Name);
    }
    uint64_t octal = 0;
    TryParseOctal(line, octal);
    int64_t number = 0;
    TryParseBodyInt64(line, number);
    NormalizePathFilter(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  std::vector<TFoundFile> found;
  const TScanWhere where = (size & 1) ? swFolder : swRecycleBin;
  ParseFlsOutput(text, NormalizePathFilter(prefix), where, {"*.*"}, found);
  return 0;
}
