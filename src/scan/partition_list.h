#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scan/fs_detect.h"
#include "scan/partition_table.h"

namespace vantrel {

// A disk's partitions with the file system each one begins with, for choosing one to scan.
struct TDiskPartitions {
  TContainerKind Container = ckRaw;  // what the source is read through
  uint64_t MediaSize = 0;            // bytes of the disk the source holds
  std::vector<std::string> Segments;  // the files the container is read from, the source path first
  TPartitionTable Table;
  std::vector<TFileSystemKind> Kinds;  // one for each of Table.Partitions
};

// "Container: E01, 3 segments, media size 12582912 bytes (12.0 MB)" ("raw" and one file: no segments).
std::string ContainerSummaryText(const TDiskPartitions& disk);

// One line for each segment of a container read from more than one file ("Segment 2: PATH, 1048576
// bytes"), none for one file. The sizes are those of the files now.
std::vector<std::string> SegmentLines(const TDiskPartitions& disk);

// Reads the partition table of a whole-disk source and looks at the first sector of each
// partition. Throws TSourceOpenError when the source cannot be opened.
TDiskPartitions ListDiskPartitions(const std::string& sourcePath);

// The partition offered first: the first with a recognised file system (so the only one, when only
// one is), else the first; 0 for a disk without partitions.
int DefaultPartitionNumber(const TDiskPartitions& disk);

// "1: 12.0 MB NTFS" (the file system left out when not recognised).
std::string PartitionChoiceText(const TPartition& partition, TFileSystemKind kind);

// Why a whole disk is not scanned as it stands: its file systems lie in its partitions, one line
// of PartitionChoiceText each.
std::string WholeDiskMessage(const std::string& sourcePath, const TDiskPartitions& disk);

}  // namespace vantrel
