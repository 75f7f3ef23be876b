#pragma once
#include <string>
#include <vector>

#include "scan/scan_target.h"

namespace vantrel {

// What a deep scan asks of the engine beyond what a fast scan does.
struct TNtfsScanOptions {
  // Existing files too (not deleted): for a volume that no longer opens on its own, the user has lost
  // all of them. The volume's own metadata files stay out.
  bool ListExisting = false;
  // Used in place of the volume's first sector (a damaged one: the backup copy's bytes).
  std::vector<uint8_t> BootSector;
};

// The counters of one run, as its last log line gives them.
struct TNtfsScanStatistics {
  int64_t Records = 0;  // MFT records read
  int64_t Valid = 0;    // of them, records with a file name
  int64_t DeletedFiles = 0;
  int64_t Dirs = 0;
  int64_t MaskRejected = 0;
  int64_t NoiseRejected = 0;  // by the cleanup filter, by name or by path
  int64_t Bad = 0;            // records whose fixups failed, and runs outside the source
  uint64_t Unreached = 0;     // records in extents no run list maps, or beyond the source
  uint64_t Unreadable = 0;    // records whose sectors could not be read
  bool Stopped = false;       // Stop ended the run before the MFT was read to its end
};
using TNtfsScanResult = TScanResult<TNtfsScanStatistics>;

// The direct NTFS deleted-file scan: reads the whole MFT of the target's source (its window) in
// large chunks, collects the deleted files whose names pass the masks and the cleanup filter and
// rebuilds their paths; returns them in MFT record order. Logs and reports progress only through
// the context's reporter. Throws TVantrelError with the scan's message when the source cannot be
// opened as NTFS (an image file that cannot be opened: the TSourceOpenError itself), and the
// invalid-mask error of the mask test.
TNtfsScanResult FastScanNtfsDirect(const TScanTarget& target, const TScanContext& context,
                                   const TNtfsScanOptions& options = {});

}  // namespace vantrel
