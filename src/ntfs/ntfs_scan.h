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
void FastScanNtfsDirect(TScanRequest& request, const TScanReporter& reporter, const std::string& sourcePath,
                        const std::vector<std::string>& masks);

}  // namespace vantrel
