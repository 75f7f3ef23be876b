#include "recovery/ntfs_run_reader.h"

#include <fmt/printf.h>

#include "ntfs/file_content.h"
#include "recovery/tsk_reader.h"
#include "scan/text.h"

namespace vantrel {

TReadReport TNtfsRunReader::ReadFile(const std::string& inode, const TByteSink& sink) {
  ReadNtfsFileContent(*FVolume, inode, sink);
  return {};
}

std::unique_ptr<TRecoveryReader> OpenRecoveryReader(const TScanRequest& request, TTSKRunner& runner,
                                                    const std::string& toolsDir,
                                                    const std::function<void(const std::string&)>& log) {
  if (TrimControl(request.FLastFsSwitch) == "-f ntfs") {
    TNtfsOpenResult opened = OpenNtfsVolume(TrimControl(request.FLastSrcForFls), request.FLastSourceWindow);
    if (opened.Failure == TNtfsOpenFailure::None && opened.Volume->ClusterSize > kMaxToolClusterSize) {
      log(fmt::sprintf("Clusters of %d KiB: files are read from their runs in the MFT", opened.Volume->ClusterSize / 1024));
      return std::make_unique<TNtfsRunReader>(std::move(opened.Volume));
    }
  }
  return std::make_unique<TTskReader>(request, runner, toolsDir, log);
}

}  // namespace vantrel
