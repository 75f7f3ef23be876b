#include "recovery/recovery_reader.h"

#include "platform/os_error.h"
#include "scan/text.h"
#include "tools/UEmbeddedExtract.h"
#include "tools/UTSKRunner.h"
#include "tools/command_line.h"

namespace vantrel {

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

TIcatReader::TIcatReader(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
                         std::function<void(const std::string&)> log)
    : FRequest(request), FRunner(runner), FSource(TrimControl(request.FLastSrcForFls)), FLog(std::move(log)) {
  if (FSource.empty()) throw TVantrelError("Nothing to recover: please run Scan first.");
  FIcatPath = ResolveToolPath(toolsDir, "icat");
}

void TIcatReader::ReadFile(const std::string& inode, const TByteSink& sink) {
  const std::string command = BuildIcatCommand(FIcatPath, FRequest.FLastFsSwitch,
                                               FRequest.FLastImgSwitch + FRequest.FLastOffsetSwitch, FSource, inode);
  FLog("> " + command);
  FRunner.RunCaptureBinary(command, sink);
}

}  // namespace vantrel
