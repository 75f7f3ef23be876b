#include "recovery/recovery_reader.h"

#include "scan/text.h"
#include "tools/command_line.h"

namespace vantrel {

TReadReport TRecoveryReader::ReadEntry(const TFoundFile& entry, const TByteSink& sink) {
  return ReadFile(CleanInodeText(entry.Inode), sink);
}

std::string CleanInodeText(const std::string& inode) {
  std::string text = ReplaceAll(TrimControl(inode), "*", "");
  for (char& c : text)
    if (c == '\t') c = ' ';
  return TrimControl(text);
}

std::string BuildIcatCommand(const std::string& icatPath, const std::string& fsSwitch,
                             const std::string& imgSwitch, const std::string& source, const std::string& inode) {
  return QuoteCommandArg(icatPath) + fsSwitch + imgSwitch + " -R " + " " + QuoteCommandArg(source) + " " + inode;
}

}  // namespace vantrel
