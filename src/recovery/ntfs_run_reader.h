#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ntfs/ntfs_volume.h"
#include "recovery/recovery_reader.h"
#include "scan/scan_target.h"
#include "tools/process_runner.h"

namespace vantrel {

// Reads the files of an NTFS volume from the run lists in its MFT records, with the volume opened
// once per recovery run. Used where The Sleuth Kit refuses the volume: clusters above 64 KiB.
// Sectors it cannot read are logged, one line per file, to `log`.
class TNtfsRunReader : public TRecoveryReader {
 public:
  TNtfsRunReader(std::unique_ptr<TNtfsVolume> volume, std::function<void(const std::string&)> log)
      : FVolume(std::move(volume)), FLog(std::move(log)) {}
  TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override;

 private:
  std::unique_ptr<TNtfsVolume> FVolume;
  std::function<void(const std::string&)> FLog;
};

// The reader of a recovery run from the last scan's source: the reader child, or
// for an NTFS volume whose clusters the library refuses, the volume's own run lists.
std::unique_ptr<TRecoveryReader> OpenRecoveryReader(const TScanTarget& target, TTSKRunner& runner,
                                                    const std::function<void(const std::string&)>& log);

}  // namespace vantrel
