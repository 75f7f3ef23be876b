#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/found_file.h"
#include "scan/scan_source.h"

namespace vantrel {

// The request of the last scan and its results. Fixed on the main thread before a worker starts;
// the worker reads the fields, polls FStopRequested and hands its results over in FFound.
struct TScanRequest {
  virtual ~TScanRequest() = default;

  // The stop check the NTFS engine makes between records and chunks: FStopRequested.
  virtual bool StopRequested() const { return FStopRequested.load(std::memory_order_relaxed); }

  std::string FLastSrcForFls;
  TScanWhere FLastWhereMode = swDisk;
  std::string FLastPathFilterNorm;
  std::vector<std::string> FLastMasks;
  std::string FLastFsSwitch;   // " -f ntfs", " -f fat" or empty
  std::string FLastImgSwitch;  // the image-type switch of the source's container (" -i ewf"...), or empty
  // The partition scanned, or the whole source; every tool command line appends the offset
  // switch (" -o SECTOR", plus " -b SIZE" for other than 512-byte sectors) after the image switch.
  TSourceWindow FLastSourceWindow;
  std::string FLastOffsetSwitch;
  std::atomic<bool> FStopRequested{false};
  uint64_t FLastProgressTick = 0;
  std::vector<TFoundFile> FFound;
};

}  // namespace vantrel
