#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

// How one cluster reads as directory entries.
struct TDirClusterCheck {
  bool Valid = false;  // every entry up to the end marker is well-formed, and all after it is zero
  bool Ends = false;   // holds the end marker (an entry whose first byte is 0)
  size_t Entries = 0;  // entries before the end marker
};

// Tests a cluster of a folder whose chain is gone: short entries with sane names, attributes and
// clusters below `endCluster`; long-name entries with their fixed fields zero and, in each run of
// them, one checksum that the short entry after it matches (a live one exactly; a deleted one has
// lost the byte the checksum begins with, so only the run's own agreement is tested).
TDirClusterCheck CheckDirectoryCluster(std::span<const uint8_t> cluster, uint32_t endCluster);

// Whether directory data begins as a folder's first cluster does: "." naming `cluster`, then "..";
// gives the cluster ".." names (0 for the root).
bool HasFolderDotEntries(std::span<const uint8_t> data, uint32_t cluster, uint32_t endCluster, uint32_t* parent = nullptr);

}  // namespace vantrel
