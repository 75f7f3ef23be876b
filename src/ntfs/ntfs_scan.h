#pragma once
#include <string>
#include <vector>

#include "scan/run_log.h"
#include "scan/scan_request.h"

namespace vantrel {

// The direct NTFS deleted-file scan: reads the whole MFT of the source in large chunks, collects the
// deleted files whose names pass the masks and the cleanup filter, rebuilds their paths and, on
// success, replaces request.FFound with them in MFT record order. Logs and reports progress only
// through `reporter`. Throws TVantrelError with the scan's message when the source cannot be opened
// as NTFS (an image file that cannot be opened: the TSourceOpenError itself), and the invalid-mask
// error of the mask test.
// What a deep scan asks of the engine beyond what a fast scan does.
struct TNtfsScanOptions {
  // Existing files too (not deleted): for a volume that no longer opens on its own, the user has lost
  // all of them. The volume's own metadata files stay out.
  bool ListExisting = false;
  // Used in place of the volume's first sector (a damaged one: the backup copy's bytes).
  std::vector<uint8_t> BootSector;
};

void FastScanNtfsDirect(TScanRequest& request, const TScanReporter& reporter, const std::string& sourcePath,
                        const std::vector<std::string>& masks, const TNtfsScanOptions& options = {});

}  // namespace vantrel
