// The data of one FAT32 directory through the entry decoder and, slice by slice, the folder-cluster
// test of the deleted-folder runs and the lost-folder search. The first byte picks the cluster size,
// whether the parent counts as deleted and whether masks apply.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "fat32/fat32_dir.h"
#include "fat32/fat32_dir_check.h"
#include "fat32/fat32_volume.h"
#include "platform/os_error.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  TFat32ScanContext context;
  context.BytesPerSector = 512;
  context.ClusterSize = 512u << (control & 3);
  context.DataOffset = 0x10000;
  context.WhereMode = (control & 8) ? swRecycleBin : swDiskImage;
  if (control & 16) context.Masks = {"*.doc*", "*.jpg"};
  context.Logger = [](const std::string&) {};

  TClusterData directory;
  directory.Data.assign(data + 1, data + size);
  const size_t slices = (directory.Data.size() + context.ClusterSize - 1) / context.ClusterSize;
  for (size_t i = 0; i < slices; ++i) directory.Clusters.push_back(static_cast<uint32_t>(2 + i * 7));
  for (size_t i = 0; i < slices; ++i) {
    const size_t begin = i * context.ClusterSize;
    const std::span<const uint8_t> slice(directory.Data.data() + begin,
                                         std::min<size_t>(context.ClusterSize, directory.Data.size() - begin));
    const TDirClusterCheck check = CheckDirectoryCluster(slice, 0x10000);
    if (check.Entries > slice.size() / kDirEntrySize) __builtin_trap();
    uint32_t parent = 0;
    HasFolderDotEntries(slice, directory.Clusters[i], 0x10000, &parent);
  }
  try {
    DecodeDirectoryEntries(context, directory, (control & 32) ? "/Old" : "", (control & 4) != 0);
  } catch (const TVantrelError&) {
    // Only an invalid mask may throw, and the masks above are valid.
    __builtin_trap();
  }
  return 0;
}
