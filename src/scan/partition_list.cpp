/*
 * Builds the list of a whole disk's partitions and the texts offered for choosing one.
 * ListDiskPartitions opens the source, reads its partition table, and reads the first 512 bytes of
 * each partition to tell its file system, keeping Kinds parallel to Table.Partitions. The text
 * functions only format that result.
 */
#include "scan/partition_list.h"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

namespace vantrel {

namespace {

std::string SizeText(uint64_t bytes) {
  const double v = static_cast<double>(bytes);
  // Units step by 1024; e.g. 1536 bytes gives "1.5 KB" and 12582912 gives "12.0 MB". Gigabytes get
  // two decimals.
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", v / 1024.0);
  if (bytes < 1073741824) return fmt::format("{:.1f} MB", v / 1048576.0);
  return fmt::format("{:.2f} GB", v / 1073741824.0);
}

}  // namespace

TDiskPartitions ListDiskPartitions(const std::string& sourcePath) {
  TDiskPartitions disk;
  auto source = OpenScanSource(sourcePath);
  disk.Container = source->Container();
  disk.MediaSize = source->MediaSize();
  disk.Segments = source->Segments();
  disk.Table = ReadPartitionTable(*source);
  for (const TPartition& partition : disk.Table.Partitions) {
    std::array<uint8_t, 512> sector{};
    TFileSystemKind kind = fsNone;
    // A failed read leaves fsNone. A kind is still pushed for every partition, so Kinds stays
    // index-aligned with Partitions.
    if (source->ReadAt(partition.StartByte(), sector.data(), sector.size()))
      kind = DetectFileSystemFromBootSector(sector.data(), sector.size());
    disk.Kinds.push_back(kind);
  }
  return disk;
}

std::string ContainerSummaryText(const TDiskPartitions& disk) {
  std::string text = "Container: " + ContainerKindText(disk.Container);
  if (disk.Segments.size() > 1) text += fmt::format(", {} segments", disk.Segments.size());
  return text + fmt::format(", media size {} bytes ({})", disk.MediaSize, SizeText(disk.MediaSize));
}

std::vector<std::string> SegmentLines(const TDiskPartitions& disk) {
  std::vector<std::string> lines;
  // A container read from a single file gives no segment lines.
  if (disk.Segments.size() < 2) return lines;
  for (size_t i = 0; i < disk.Segments.size(); ++i) {
    struct stat st {};
    // Sizes come from stat at the time of the call; a file that cannot be stat'ed shows as "gone".
    const std::string size = stat(disk.Segments[i].c_str(), &st) == 0 ? fmt::format("{} bytes", st.st_size) : "gone";
    lines.push_back(fmt::format("Segment {}: {}, {}", i + 1, disk.Segments[i], size));
  }
  return lines;
}

int DefaultPartitionNumber(const TDiskPartitions& disk) {
  // Depends on Kinds having one entry per partition, as ListDiskPartitions builds it.
  for (size_t i = 0; i < disk.Table.Partitions.size(); ++i)
    if (disk.Kinds[i] != fsNone) return disk.Table.Partitions[i].Number;
  // Returns the partition's own Number, not its index; e.g. a GPT disk whose only used entry is
  // the third gives 3.
  return disk.Table.Partitions.empty() ? 0 : disk.Table.Partitions.front().Number;
}

std::string PartitionChoiceText(const TPartition& partition, TFileSystemKind kind) {
  std::string text = fmt::format("{}: {}", partition.Number, SizeText(partition.LengthBytes()));
  if (kind != fsNone) text += " " + FileSystemKindText(kind);
  return text;
}

std::string WholeDiskMessage(const std::string& sourcePath, const TDiskPartitions& disk) {
  std::string text = fmt::format("\"{}\" is a whole disk: its file systems lie in its partitions, and one of them is "
                                 "scanned at a time.\nPartitions:",
                                 sourcePath);
  for (size_t i = 0; i < disk.Table.Partitions.size(); ++i)
    text += "\n  " + PartitionChoiceText(disk.Table.Partitions[i], disk.Kinds[i]);
  return text;
}

}  // namespace vantrel
