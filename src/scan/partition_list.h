#pragma once
#include <string>
#include <vector>

#include "scan/fs_detect.h"
#include "scan/partition_table.h"

namespace vantrel {

// A disk's partitions with the file system each one begins with, for choosing one to scan.
struct TDiskPartitions {
  TPartitionTable Table;
  std::vector<TFileSystemKind> Kinds;  // one for each of Table.Partitions
};

// Reads the partition table of a whole-disk source and looks at the first sector of each
// partition. Throws TSourceOpenError when the source cannot be opened.
TDiskPartitions ListDiskPartitions(const std::string& sourcePath);

// The partition chosen when the user picks none: the only one with a recognised file system, else 0.
int DefaultPartitionNumber(const TDiskPartitions& disk);

// "1: 12.0 MB NTFS" (the file system left out when not recognised).
std::string PartitionChoiceText(const TPartition& partition, TFileSystemKind kind);

}  // namespace vantrel
