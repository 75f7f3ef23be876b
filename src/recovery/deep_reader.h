#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deep/volume_search.h"
#include "ntfs/ntfs_volume.h"
#include "recovery/recovery_reader.h"
#include "scan/scan_target.h"
#include "tools/process_runner.h"

namespace vantrel {

// Reads the results of a deep scan, each from the volume it was found on (TFoundFile::Volume into
// the scan's volumes): NTFS files through the volume's MFT, files of leftover MFT records from the
// runs in their own record (never the current MFT, which holds something else at that number),
// files of exFAT entry sets found by the pass from the set read again, other volumes through the
// reader child at the volume's offset, carved files from their extents of the source. Volumes are
// opened when first
// needed and stay open for the run.
class TDeepRecoveryReader : public TRecoveryReader {
 public:
  TDeepRecoveryReader(TScanTarget target, std::vector<TFoundVolume> volumes, TTSKRunner& runner,
                      std::function<void(const std::string&)> log);
  ~TDeepRecoveryReader() override;

  // A deep scan's inode means nothing without its volume: always throws.
  TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override;
  TReadReport ReadEntry(const TFoundFile& entry, const TByteSink& sink) override;

 private:
  struct TVolumeState;
  TVolumeState& StateOf(const TFoundFile& entry);
  TReadReport ReadCarved(const TFoundFile& entry, const TByteSink& sink);

  const TScanTarget FTarget;
  std::vector<TFoundVolume> FVolumes;
  TTSKRunner& FRunner;
  std::function<void(const std::string&)> FLog;
  std::vector<std::unique_ptr<TVolumeState>> FStates;
  std::unique_ptr<TScanSource> FWholeSource;  // for carved files, opened when first needed
};

}  // namespace vantrel
