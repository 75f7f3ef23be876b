#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/ntfs_volume.h"

namespace vantrel {

// Clusters above this size are valid NTFS (up to 2 MiB) but The Sleuth Kit refuses to open such
// a volume, so the files of one are read from their runs here.
inline constexpr int32_t kMaxToolClusterSize = 64 * 1024;

// Reads the content of the file at `inode` ("N", "N-TYPE" or "N-TYPE-ID") from the runs its MFT
// records give, the way the forensic tools read an NTFS file: the unnamed $DATA attribute (the
// index root for a folder) unless a type is named, extents in extension records included, holes
// and bytes past the initialized size as zeros. Hands the bytes to `sink` in order; throws
// TVantrelError when the file cannot be read to its end (bytes handed over stay handed over).
// Sectors of the source that cannot be read, even one at a time past the page cache, are handed
// over as zeros; the stretches of the file they held are returned, in file order.
std::vector<TUnreadableRange> ReadNtfsFileContent(TNtfsVolume& volume, const std::string& inode,
                                                  const std::function<void(const uint8_t* data, size_t size)>& sink);

// The same for a file whose records are in hand (base record first, after their fixup), such as a
// record that the volume's current MFT no longer holds; `label` names the file in errors. Only the
// volume's geometry and source are used, never its MFT.
std::vector<TUnreadableRange> ReadNtfsRecordsContent(TNtfsVolume& volume, const std::vector<TBytes>& records,
                                                     const std::string& label,
                                                     const std::function<void(const uint8_t* data, size_t size)>& sink);

}  // namespace vantrel
