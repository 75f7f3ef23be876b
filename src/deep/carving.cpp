/*
 * Carves file content out of free clusters and unallocated space, and ties carved pieces back to
 * entries found through metadata. TCarver takes offsets from a scan in rising order. On a boot
 * sector outside every known area, its loader builds a TCarveArea whose InUse bitmap comes from
 * the FAT, the exFAT allocation bitmap or the NTFS $Bitmap. It then tries the formats only at the
 * start of free clusters within that area. A damaged JPEG may be joined to a later free cluster,
 * and such a claim is undone when a whole file turns up there. JoinCarvedToFound matches pieces to
 * deleted files by their first cluster, and CarvedResults turns the rest into named results whose
 * inode encodes their extents.
 */
#include "deep/carving.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "deep/carved_names.h"
#include "deep/leftover_records.h"
#include "ntfs/condition.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_volume.h"

namespace vantrel {

namespace {

// Cluster numbers 0 and 1 are reserved on FAT32 and exFAT. Cluster 2 is the first cluster of the
// data area, stored at bit 0 of InUse.
constexpr uint64_t kFirstDataCluster = 2;
// Only the low 28 bits of a FAT32 entry hold the cluster value.
constexpr uint32_t kFatEntryMask = 0x0FFFFFFF;
constexpr uint32_t kFatMediaMask = 0x0FFFFF00;
constexpr int64_t kFatMediaByteOffset = 21;
// About a million FAT entries (4 MiB) are read at a time.
constexpr size_t kFatChunkEntries = size_t{256} << 10;
constexpr size_t kExfatRootClusterOffset = 96;
constexpr size_t kExfatEntrySize = 32;
constexpr uint8_t kExfatBitmapEntry = 0x81;
// A cap on any single read buffer, which also bounds an in-use bitmap.
constexpr uint64_t kMaxAllocationBytes = uint64_t{256} << 20;
// A cut JPEG is joined to one of this many free clusters after it, when its first piece is small
// enough to walk again for each: bridging stays a bounded cost per cut photo.
constexpr int kMaxBridgeTries = 64;
constexpr uint64_t kMaxBridgeFirstPiece = uint64_t{32} << 20;
constexpr double kMiB = 1048576.0;

// Bits are stored least significant first: index 10 sets bit 2 of byte 1.
void SetBit(std::vector<uint8_t>& bits, uint64_t index) { bits[index / 8] |= static_cast<uint8_t>(1u << (index % 8)); }

bool ReadExact(TScanSource& source, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  // The checks are ordered so that `source.Size() - offset` cannot wrap.
  if (offset > source.Size() || count > source.Size() - offset || count > kMaxAllocationBytes) return false;
  out.resize(static_cast<size_t>(count));
  return source.ReadAt(offset, out.data(), out.size());
}

std::optional<TCarveArea> LoadFat32Area(TScanSource& source, uint64_t offset, const TBootSectorInfo& boot,
                                        TBytes sector, TCarveArea area) {
  const uint64_t fat = offset + boot.MetadataOffset;
  // The FAT has entries for the two reserved clusters before the first data cluster.
  const uint64_t entries = boot.ClusterCount + kFirstDataCluster;
  std::vector<uint8_t> chunk;
  // The FAT's first entry repeats the boot sector's media byte: a backup boot sector taken for the
  // volume's start points six sectors too far, where no FAT begins.
  if (!ReadExact(source, fat, 4, chunk) ||
      (ReadLE32(chunk, 0) & kFatEntryMask) != (kFatMediaMask | ReadU8(sector, kFatMediaByteOffset)))
    return std::nullopt;
  // One bit per data cluster, all starting out free.
  area.InUse.assign(static_cast<size_t>((boot.ClusterCount + 7) / 8), 0);
  for (uint64_t first = 0; first < entries; first += kFatChunkEntries) {
    const uint64_t count = std::min<uint64_t>(entries - first, kFatChunkEntries);
    if (!ReadExact(source, fat + first * 4, count * 4, chunk)) return std::nullopt;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t cluster = first + k;
      if (cluster < kFirstDataCluster) continue;
      // A nonzero entry marks its cluster in use. With 1,000,000 clusters, the 1,000,002 entries
      // take four reads, and InUse takes 125,000 bytes.
      if ((ReadLE32(chunk, static_cast<int64_t>(k * 4)) & kFatEntryMask) != 0) SetBit(area.InUse, cluster - kFirstDataCluster);
    }
  }
  return area;
}

std::optional<TCarveArea> LoadExfatArea(TScanSource& source, const TBootSectorInfo& boot, TBytes sector,
                                        TCarveArea area) {
  // Read from the boot sector at the same place ParseExfatBootSector reads the root cluster.
  const uint32_t root = ReadLE32(sector, kExfatRootClusterOffset);
  if (root < kFirstDataCluster || root - kFirstDataCluster >= boot.ClusterCount) return std::nullopt;
  std::vector<uint8_t> folder;
  // Only the root folder's first cluster is searched for the allocation bitmap entry.
  if (!ReadExact(source, area.ClustersBegin + (root - kFirstDataCluster) * boot.ClusterSize, boot.ClusterSize, folder))
    return std::nullopt;
  for (size_t at = 0; at + kExfatEntrySize <= folder.size(); at += kExfatEntrySize) {
    if (folder[at] != kExfatBitmapEntry) continue;
    const uint32_t first = ReadLE32(folder, static_cast<int64_t>(at + 20));
    const uint64_t length = ReadLE64(folder, static_cast<int64_t>(at + 24));
    // The bitmap's first cluster is at +20 of the entry and its length at +24. It must lie on the
    // volume and have at least one bit per cluster.
    if (first < kFirstDataCluster || first - kFirstDataCluster >= boot.ClusterCount ||
        length < (boot.ClusterCount + 7) / 8)
      return std::nullopt;
    // The bitmap is read straight into InUse in the same bit order that SetBit uses.
    if (!ReadExact(source, area.ClustersBegin + (first - kFirstDataCluster) * boot.ClusterSize,
                   (boot.ClusterCount + 7) / 8, area.InUse))
      return std::nullopt;
    return area;
  }
  return std::nullopt;
}

std::optional<TCarveArea> LoadNtfsArea(const std::string& sourcePath, uint64_t windowBase, uint64_t offset,
                                       const TBootSectorInfo& boot, TBytes sector, TCarveArea area) {
  // The window covers the volume from its start in the whole source up to the area's end, with the
  // boot sector's sector size.
  const TSourceWindow window{windowBase + offset, area.End - offset, boot.BytesPerSector};
  TNtfsOpenResult opened = OpenNtfsVolume(sourcePath, window, sector);
  if (opened.Failure != TNtfsOpenFailure::None) return std::nullopt;
  TVolumeBitmap bitmap;
  if (!LoadVolumeBitmap(*opened.Volume, bitmap)) return std::nullopt;
  area.InUse = std::move(bitmap.Bytes);
  return area;
}

bool IsJpeg(const TCarvedFile& file) {
  return file.Extension == "jpg" || file.Extension == "jpeg" || std::string_view(file.Format->Type) == "JPEG";
}

std::string AsciiLowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "12.5", "0.004", "3": the offset in MiB to the KiB.
std::string MiBText(uint64_t offset) {
  std::string text = fmt::format("{:.3f}", static_cast<double>(offset) / kMiB);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

constexpr uint64_t kDirEntrySize = 32;
// A file entry is 0x85 and a stream extension entry is 0xC0; masking with 0x7F leaves these
// values.
constexpr uint8_t kExfatFileEntry = 0x05;    // with the in-use bit (0x80) masked off
constexpr uint8_t kExfatStreamEntry = 0x40;
constexpr uint64_t kFirstEntryInode = 3;

bool ParseNumber(const std::string& text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be decimal digits, so "12a" and "" are rejected.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Where a metadata result's first data cluster lies in the whole source, read from its directory
// entry or MFT record; 0 when it has none or it cannot be read.
class TFirstClusterFinder {
 public:
  // Sources, windows and NTFS volumes are opened on first use and kept for later lookups.
  // `volumes` and `sourcePath` are held by reference and must outlive the finder.
  TFirstClusterFinder(const std::vector<TFoundVolume>& volumes, const std::string& sourcePath)
      : FVolumes(volumes), FSourcePath(sourcePath), FWindows(volumes.size()), FNtfs(volumes.size()) {}

  uint64_t Find(const TFoundFile& file) {
    // Volume numbers start at 1, and the caller has already checked the range.
    const TFoundVolume& volume = FVolumes[file.Volume - 1];
    if (volume.Boot.Kind == TVolumeKind::Ntfs && file.FoundBy == TFoundBy::LeftoverRecord)
      return LeftoverFirstCluster(file.Volume - 1, file.Inode);
    uint64_t number = 0;
    if (!ParseNumber(file.Inode, number)) return 0;
    std::vector<uint8_t> bytes;
    if (volume.Boot.Kind == TVolumeKind::Fat32) {
      const uint64_t entry = ListedEntryOffset(volume, number);
      if (entry == 0 || !Read(entry, kDirEntrySize, bytes)) return 0;
      // A FAT32 entry keeps the high half of its first cluster at +20 and the low half at +26. A
      // high half of 1 and a low half of 2 give cluster 65538.
      return ClusterOffset(volume, uint64_t{ReadLE16(bytes, 20)} << 16 | ReadLE16(bytes, 26));
    }
    if (volume.Boot.Kind == TVolumeKind::Exfat) {
      // Leftover entry sets are numbered by their place in the volume, listed ones as the library
      // numbers FAT entries; the first cluster is in the stream extension after the file entry.
      if (number > UINT64_MAX / kDirEntrySize) return 0;
      // Entries found by the directory scan count 32-byte slots from the volume's start.
      const uint64_t entry = file.FoundBy == TFoundBy::Directory ? volume.Offset + number * kDirEntrySize
                                                                  : ListedEntryOffset(volume, number);
      if (entry == 0 || !Read(entry, 2 * kDirEntrySize, bytes) || (bytes[0] & 0x7F) != kExfatFileEntry ||
          (bytes[kDirEntrySize] & 0x7F) != kExfatStreamEntry)
        return 0;
      // The stream extension keeps the first cluster at +20.
      return ClusterOffset(volume, ReadLE32(bytes, kDirEntrySize + 20));
    }
    if (volume.Boot.Kind != TVolumeKind::Ntfs) return 0;
    TNtfsVolume* ntfs = Ntfs(file.Volume - 1);
    if (ntfs == nullptr || !ReadMftRecord(*ntfs, number, bytes)) return 0;
    return DataStart(volume, bytes);
  }

 private:
  // A leftover result lists its records, the base first: the run at the data's start may lie in
  // any of them once an attribute list spread the data over extension records.
  uint64_t LeftoverFirstCluster(size_t index, const std::string& inode) {
    std::vector<uint64_t> sectors;
    if (!ParseLeftoverInode(inode, sectors)) return 0;
    std::vector<std::vector<uint8_t>> records;
    // The records are read through the volume's window, at the sectors listed in the inode text.
    if (!ReadLeftoverRecords(WindowReadAt(Window(index)), sectors, records)) return 0;
    for (const std::vector<uint8_t>& record : records)
      if (const uint64_t start = DataStart(FVolumes[index], record); start != 0) return start;
    return 0;
  }
  // Where the $DATA runs of `record` begin, when they are the data's first ones; 0 otherwise.
  static uint64_t DataStart(const TFoundVolume& volume, TBytes record) {
    uint64_t dataSize = 0;
    std::vector<TNtfsMftRun> runs;
    // Only a first run that starts at VCN 0 with a positive LCN gives a location; a sparse or
    // missing start gives 0.
    if (!FindDataRuns(record, dataSize, runs) || runs.front().Vcn != 0 || runs.front().Lcn <= 0) return 0;
    return volume.Offset + static_cast<uint64_t>(runs.front().Lcn) * volume.Boot.ClusterSize;
  }
  TScanSource& Source() {
    if (!FSource) FSource = OpenScanSource(FSourcePath);
    return *FSource;
  }
  // The source opened on the window of volume `index`.
  TScanSource& Window(size_t index) {
    if (!FWindows[index]) FWindows[index] = OpenScanSource(FSourcePath, FVolumes[index].Window());
    return *FWindows[index];
  }
  bool Read(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) { return ReadExact(Source(), offset, count, out); }
  TNtfsVolume* Ntfs(size_t index) {
    if (!FNtfs[index].first) {
      // The attempt is marked before opening, so a volume that fails to open is not tried again.
      FNtfs[index].first = true;
      TNtfsOpenResult opened = OpenNtfsVolume(FSourcePath, FVolumes[index].Window(), FVolumes[index].BootSector);
      if (opened.Failure == TNtfsOpenFailure::None) FNtfs[index].second = std::move(opened.Volume);
    }
    return FNtfs[index].second.get();
  }

  // Where the directory entry a FAT or exFAT result's number names lies in the whole source: the
  // library numbers entries from 3 at the first data sector, 32 bytes each; 0 for no entry.
  static uint64_t ListedEntryOffset(const TFoundVolume& volume, uint64_t number) {
    if (number < kFirstEntryInode || number > UINT64_MAX / kDirEntrySize) return 0;
    // Inode 3 is the first entry at DataOffset, and inode 5 lies 64 bytes after it.
    return volume.Offset + volume.Boot.DataOffset + (number - kFirstEntryInode) * kDirEntrySize;
  }
  static uint64_t ClusterOffset(const TFoundVolume& volume, uint64_t cluster) {
    // Cluster numbers outside 2 to ClusterCount + 1 give 0.
    if (cluster < kFirstDataCluster || cluster - kFirstDataCluster >= volume.Boot.ClusterCount) return 0;
    return volume.Offset + volume.Boot.DataOffset + (cluster - kFirstDataCluster) * volume.Boot.ClusterSize;
  }

  const std::vector<TFoundVolume>& FVolumes;
  const std::string& FSourcePath;
  std::unique_ptr<TScanSource> FSource;
  std::vector<std::unique_ptr<TScanSource>> FWindows;
  std::vector<std::pair<bool, std::unique_ptr<TNtfsVolume>>> FNtfs;  // tried, and what opened
};

}  // namespace

std::vector<TCarvedFile> JoinCarvedToFound(std::vector<TFoundFile>& found, std::vector<TCarvedFile> carved,
                                           const std::vector<TFoundVolume>& volumes, const std::string& sourcePath,
                                           uint64_t windowBase) {
  if (carved.empty()) return carved;
  std::map<uint64_t, size_t> byOffset;
  std::vector<bool> volumeHasCarved(volumes.size(), false);
  for (size_t i = 0; i < carved.size(); ++i) {
    // Keys are offsets in the whole source, the same frame Find returns. When two pieces share a
    // start, emplace keeps the first.
    const uint64_t at = windowBase + carved[i].Offset();
    byOffset.emplace(at, i);
    for (size_t v = 0; v < volumes.size(); ++v)
      if (at >= volumes[v].Offset && at - volumes[v].Offset < volumes[v].Length) volumeHasCarved[v] = true;
  }
  TFirstClusterFinder finder(volumes, sourcePath);
  std::vector<bool> joined(carved.size(), false);
  for (TFoundFile& file : found) {
    if (file.IsDir || file.SizeBytes <= 0 || file.Volume == 0 || file.Volume > volumes.size() ||
        !volumeHasCarved[file.Volume - 1])
      continue;
    const uint64_t first = finder.Find(file);
    // A file matches only a piece that starts exactly at its first cluster.
    const auto hit = first == 0 ? byOffset.end() : byOffset.find(first);
    if (hit == byOffset.end()) continue;
    const TCarvedFile& piece = carved[hit->second];
    // A matched piece is left out of the returned rest, whether or not the file's condition
    // changes.
    joined[hit->second] = true;
    // Where the volume's map was not known during the pass (its boot sector was found behind its
    // data), its files in use were carved too: such a piece is that file, whose clusters are its own.
    if (!file.IsDeleted) continue;
    // Deleted FAT32 and exFAT files are read as their first cluster and those after it.
    const bool guessed = volumes[file.Volume - 1].Boot.Kind != TVolumeKind::Ntfs;
    const bool whole = piece.Verdict == TCarveVerdict::Whole;
    // On NTFS only a piece that walked whole updates the condition. On FAT32 and exFAT, any
    // matched piece does.
    if (!whole && !guessed) continue;
    // The clusters count as free only when the file's score equals the Excellent score. A negative
    // score marks them as unknown.
    const bool clustersFree = file.DamageScore == TNtfsCondition{TConditionKind::Excellent}.Score();
    const TCheckedCondition checked = JoinedContentCheck(piece, clustersFree, file.DamageScore < 0);
    if (checked.Text != nullptr) {
      file.DamageText = checked.Text;
      file.DamageScore = checked.Score;
    }
    const uint64_t size = static_cast<uint64_t>(file.SizeBytes);
    if (whole && guessed && piece.Extents.size() > 1 && size > piece.Extents[0].Length) {
      // The directory entry's size holds; the second piece runs on for what the walk did not claim.
      std::vector<TByteExtent> extents = piece.Extents;
      for (TByteExtent& extent : extents) extent.Offset += windowBase;
      // With a first extent of 1 MiB and a listed size of 1.5 MiB, the second extent becomes 0.5
      // MiB. The check above keeps this length positive.
      extents[1].Length = size - extents[0].Length;
      // The inode is rewritten in whole-source offsets so that later reads follow both extents.
      file.Inode = CarvedInode(extents);
    }
  }
  std::vector<TCarvedFile> rest;
  for (size_t i = 0; i < carved.size(); ++i)
    if (!joined[i]) rest.push_back(std::move(carved[i]));
  return rest;
}

TCheckedCondition JoinedContentCheck(const TCarvedFile& piece, bool clustersFree, bool clustersUnknown) {
  // A piece with more than one extent was bridged only across free, unclaimed clusters, so it
  // counts as lying in free clusters.
  return GradeCheckedContent(piece.Verdict == TCarveVerdict::Whole ? TContentCheck::Matches : TContentCheck::DoesNotMatch,
                             clustersFree || piece.Extents.size() > 1, clustersUnknown);
}

std::optional<TCarveArea> LoadCarveArea(TScanSource& source, const std::string& sourcePath, uint64_t windowBase,
                                        uint64_t offset, const TBootSectorInfo& boot, TBytes bootSector) {
  if (offset >= source.Size() || boot.ClusterSize == 0) return std::nullopt;
  TCarveArea area;
  area.VolumeBegin = offset;
  // The area ends at the volume's end or the source's end, whichever comes first.
  area.End = offset + std::min(boot.VolumeBytes, source.Size() - offset);
  area.ClusterSize = boot.ClusterSize;
  // NTFS numbers clusters from the volume's start; FAT32 and exFAT number them from 2 at the data
  // area.
  area.FirstCluster = boot.Kind == TVolumeKind::Ntfs ? 0 : kFirstDataCluster;
  area.ClustersBegin = offset + boot.DataOffset;
  // An area whose data would start at or past its end is not used.
  if (area.ClustersBegin >= area.End) return std::nullopt;
  switch (boot.Kind) {
    case TVolumeKind::Fat32: return LoadFat32Area(source, offset, boot, bootSector, std::move(area));
    case TVolumeKind::Exfat: return LoadExfatArea(source, boot, bootSector, std::move(area));
    case TVolumeKind::Ntfs: return LoadNtfsArea(sourcePath, windowBase, offset, boot, bootSector, std::move(area));
  }
  return std::nullopt;
}

std::optional<TCarveArea> FreeSpaceArea(const TFreeSpace& space, uint64_t begin, uint64_t length) {
  if (space.BlockSize == 0 || space.Free.empty() || length / space.BlockSize == 0) return std::nullopt;
  TCarveArea area;
  area.VolumeBegin = begin;
  area.ClustersBegin = begin;
  area.End = begin + length;
  area.ClusterSize = space.BlockSize;
  const uint64_t blocks = area.ClusterCount();
  if ((blocks + 7) / 8 > kMaxAllocationBytes) return std::nullopt;
  // Every block starts in use, and the free runs below clear their bits. Bits past the last block
  // in the final byte stay set.
  area.InUse.assign(static_cast<size_t>((blocks + 7) / 8), 0xFF);
  for (const TFreeSpace::TRun& run : space.Free) {
    // Runs are taken in order, and the first run starting past the area ends the loop.
    if (run.First >= blocks) break;
    const uint64_t end = std::min(blocks, run.First + run.Count);
    for (uint64_t block = run.First; block < end; ++block)
      area.InUse[block / 8] &= static_cast<uint8_t>(~(1u << (block % 8)));
  }
  return area;
}

// `formats` is a span, so the formats must outlive the carver.
TCarver::TCarver(TScanSource& source, TAreaLoader loader, std::span<const TCarveFormat> formats)
    : FSource(source), FLoader(std::move(loader)), FFormats(formats) {}

void TCarver::AddArea(TCarveArea area) { FAreas.push_back(std::move(area)); }

const TCarveArea* TCarver::AreaAt(uint64_t offset) {
  while (FAreaIndex < FAreas.size() && FAreas[FAreaIndex].End <= offset) ++FAreaIndex;
  if (FAreaIndex < FAreas.size() && offset >= FAreas[FAreaIndex].VolumeBegin) return &FAreas[FAreaIndex];
  return nullptr;
}

void TCarver::Look(uint64_t offset, TBytes bytes, const TBootSectorInfo* boot, TBytes held) {
  // Offsets inside the last carved file's first extent are skipped in one comparison.
  if (offset < FSkipUntil || FFormats.empty()) return;
  // Claims that end at or before this offset are dropped. Any that remain and start at or before
  // it therefore contain it, so the scan jumps to its end.
  std::erase_if(FClaimed, [offset](const TClaim& c) { return c.Piece.Offset + c.Piece.Length <= offset; });
  for (const TClaim& claimed : FClaimed) {
    if (offset >= claimed.Piece.Offset) {
      FSkipUntil = claimed.Piece.Offset + claimed.Piece.Length;
      return;
    }
  }
  const TCarveArea* area = AreaAt(offset);
  uint64_t limit = FSource.Size();
  if (area != nullptr) {
    if (offset < area->ClustersBegin) return;
    const uint64_t within = offset - area->ClustersBegin;
    // Inside a known volume, only the start of a free cluster can begin a carved file.
    if (within % area->ClusterSize != 0) return;
    const uint64_t index = within / area->ClusterSize;
    if (index >= area->ClusterCount() || area->ClusterInUse(index)) return;
    limit = area->End;
  } else {
    if (FLoader && boot != nullptr) {
      // A boot sector that yields an area is recorded and not carved. Its clusters are judged from
      // that point on.
      if (std::optional<TCarveArea> loaded = FLoader(offset, *boot, bytes)) {
        AddArea(std::move(*loaded));
        return;
      }
    }
    // Free space outside volumes ends where the next volume begins.
    if (FAreaIndex < FAreas.size()) limit = std::min(limit, FAreas[FAreaIndex].VolumeBegin);
  }
  if (offset >= limit) return;
  const TCarveFormat* format = FindCarveFormatIn(FFormats, bytes);
  if (format == nullptr) return;
  auto readAt = [this](uint64_t at, void* buffer, size_t count) { return FSource.ReadSomeAt(at, buffer, count); };
  // The walk may read only up to the limit, so a file never runs into the next volume or past the
  // area.
  TExtentCarveInput input(readAt, {{offset, limit - offset}}, held, offset);
  const TCarveResult result = format->Walk(input);
  if (result.Verdict == TCarveVerdict::NotThisType || result.Length == 0) return;
  TCarvedFile file;
  // A result longer than the limit is cut to it.
  file.Length = std::min(result.Length, limit - offset);
  file.Extents = {{offset, file.Length}};
  file.Format = format;
  file.Verdict = result.Verdict;
  // A format that gives no extension gets its type in lowercase, for example "JPEG" becomes
  // "jpeg".
  file.Extension = result.Extension.empty() ? AsciiLowerText(format->Type) : result.Extension;
  if (file.Verdict == TCarveVerdict::Damaged && area != nullptr && IsJpeg(file)) {
    // BridgeGap runs before the push below, so the index it records, FFound.size(), is this file's
    // index.
    BridgeGap(*area, offset, file.Length, file);
  } else if (file.Verdict == TCarveVerdict::Whole) {
    UndoBridgesInto({offset, file.Length});
  }
  // Only the first extent is skipped. A bridged second extent is kept from other files by its
  // claim in FClaimed.
  FSkipUntil = offset + file.Extents.front().Length;
  FFound.push_back(std::move(file));
}

void TCarver::UndoBridgesInto(const TByteExtent& extent) {
  // A file whose structure walks whole where it lies, in one piece, is better evidence than a
  // JPEG's tail guessed among free clusters, which a JPEG's markers check only loosely.
  std::erase_if(FClaimed, [&](const TClaim& claim) {
    // The overlap test is half-open: a claim ending exactly where the extent starts does not
    // overlap.
    if (claim.Piece.Offset >= extent.Offset + extent.Length || extent.Offset >= claim.Piece.Offset + claim.Piece.Length)
      return false;
    TCarvedFile& bridged = FFound[claim.File];
    // The bridged file goes back to the length its own walk gave before bridging.
    bridged.Extents = {{bridged.Offset(), claim.UsefulLength}};
    bridged.Length = claim.UsefulLength;
    bridged.Verdict = TCarveVerdict::Damaged;
    return true;
  });
}

bool TCarver::BridgeGap(const TCarveArea& area, uint64_t offset, uint64_t usefulLength, TCarvedFile& file) {
  // The data broke somewhere in the cluster that holds its useful end: the first piece is the whole
  // clusters before it.
  const uint64_t cluster = area.ClusterSize;
  // Example: with clusters starting at 0, 4096-byte clusters, offset 8192 and useful length
  // 10,000, the end 18,192 lies in cluster 4. The piece then ends at 16,384, and the first piece
  // is 8192 bytes.
  const uint64_t brokenIndex = (offset + usefulLength - area.ClustersBegin) / cluster;
  const uint64_t pieceEnd = area.ClustersBegin + brokenIndex * cluster;
  // A break inside the file's first cluster leaves no whole cluster to keep. A first piece over 32
  // MiB is not walked again.
  if (pieceEnd <= offset || pieceEnd - offset > kMaxBridgeFirstPiece) return false;
  const uint64_t first = pieceEnd - offset;
  auto readAt = [this](uint64_t at, void* buffer, size_t count) { return FSource.ReadSomeAt(at, buffer, count); };
  int tries = 0;
  auto claimed = [this](uint64_t at) {
    return std::any_of(FClaimed.begin(), FClaimed.end(), [at](const TClaim& c) {
      return at >= c.Piece.Offset && at < c.Piece.Offset + c.Piece.Length;
    });
  };
  // Candidates are free clusters after the broken one. Only unclaimed ones count against the limit
  // of tries.
  for (uint64_t index = brokenIndex + 1; index < area.ClusterCount() && tries < kMaxBridgeTries; ++index) {
    if (area.ClusterInUse(index)) continue;
    const uint64_t next = area.ClustersBegin + index * cluster;
    if (claimed(next)) continue;
    ++tries;
    // Each try walks the first piece followed by everything from the candidate to the area's end.
    TExtentCarveInput input(readAt, {{offset, first}, {next, area.End - next}});
    const TCarveResult result = file.Format->Walk(input);
    // The walk must finish whole and go past the first piece, otherwise nothing of the candidate
    // was used.
    if (result.Verdict != TCarveVerdict::Whole || result.Length <= first) continue;
    const uint64_t second = std::min(result.Length - first, area.End - next);
    file.Extents = {{offset, first}, {next, second}};
    file.Length = first + second;
    file.Verdict = TCarveVerdict::Whole;
    // The claim keeps the length the file had before bridging, which UndoBridgesInto restores.
    FClaimed.push_back({{next, second}, FFound.size(), usefulLength});
    return true;
  }
  return false;
}

std::string CarvedInode(std::span<const TByteExtent> extents) {
  std::string inode = "carved:";
  for (size_t i = 0; i < extents.size(); ++i)
    inode += fmt::format("{}{}+{}", i > 0 ? "," : "", extents[i].Offset, extents[i].Length);
  return inode;
}

bool ParseCarvedInode(const std::string& inode, std::vector<TByteExtent>& extents) {
  constexpr std::string_view kPrefix = "carved:";
  extents.clear();
  if (!inode.starts_with(kPrefix)) return false;
  const char* at = inode.data() + kPrefix.size();
  const char* end = inode.data() + inode.size();
  while (at < end) {
    TByteExtent extent;
    auto [afterOffset, e1] = std::from_chars(at, end, extent.Offset);
    if (e1 != std::errc() || afterOffset == end || *afterOffset != '+') return false;
    auto [afterLength, e2] = std::from_chars(afterOffset + 1, end, extent.Length);
    // A length of zero, or an extent whose end would pass 2^64, is rejected.
    if (e2 != std::errc() || extent.Length == 0 || extent.Offset > UINT64_MAX - extent.Length) return false;
    extents.push_back(extent);
    at = afterLength;
    // After an extent there must be either the end of the text or a comma.
    if (at < end && *at++ != ',') return false;
    // A comma at the very end is rejected, so "carved:0+5," fails.
    if (at == end && inode.back() == ',') return false;
  }
  // The text "carved:" alone gives no extents and fails.
  return !extents.empty();
}

bool MayBeNamedByContent(const TCarvedFile& file) {
  static constexpr std::string_view kDocuments[] = {"docx", "xlsx", "pptx", "odt", "ods", "odp"};
  // The kinds whose content may hold a name: photos, songs, PDFs and Office or OpenDocument files.
  return IsJpeg(file) || file.Extension == "mp3" || file.Extension == "pdf" ||
         std::string_view(file.Format->Type) == "MP3" || std::string_view(file.Format->Type) == "PDF" ||
         std::find(std::begin(kDocuments), std::end(kDocuments), file.Extension) != std::end(kDocuments);
}

std::string CarvedInodeIn(const TCarvedFile& file, uint64_t windowBase) {
  std::vector<TByteExtent> extents = file.Extents;
  for (TByteExtent& extent : extents) extent.Offset += windowBase;
  return CarvedInode(extents);
}

std::vector<TFoundFile> CarvedResults(std::span<const TCarvedFile> files, uint64_t windowBase,
                                      std::span<const std::string> names) {
  std::vector<TFoundFile> results;
  std::set<std::string> taken;
  for (size_t i = 0; i < files.size(); ++i) {
    const TCarvedFile& carved = files[i];
    const std::string folder = fmt::format("Carved/{}/", carved.Format->Type);
    // `names` runs parallel to `files`. A missing or empty name falls back to the type and offset,
    // for example "JPEG at 12.5 MiB".
    const std::string named = i < names.size() ? SafeNameStem(names[i]) : std::string();
    const std::string stem =
        named.empty() ? fmt::format("{} at {} MiB", carved.Format->Type, MiBText(windowBase + carved.Offset())) : named;
    std::string path = folder + stem + "." + carved.Extension;
    // A path already taken gets " (2)", then " (3)": two photos named "IMG" become
    // "Carved/JPEG/IMG.jpg" and "Carved/JPEG/IMG (2).jpg".
    for (int n = 2; !taken.insert(path).second; ++n) path = fmt::format("{}{} ({}).{}", folder, stem, n, carved.Extension);
    TFoundFile file;
    file.Inode = CarvedInodeIn(carved, windowBase);
    file.FullPath = std::move(path);
    file.FileType = "r/r";
    file.SizeBytes = static_cast<int64_t>(carved.Length);
    // Carved files have no entry of their own, so each one is listed as deleted.
    file.IsDeleted = true;
    file.FoundBy = TFoundBy::Carved;
    const bool whole = carved.Verdict == TCarveVerdict::Whole;
    // A whole walk earns the content-checked condition; anything else is listed as damaged.
    file.DamageText = whole ? kContentCheckedText : "Damaged";
    file.DamageScore = whole ? kContentCheckedScore : TNtfsCondition{TConditionKind::Damaged}.Score();
    results.push_back(std::move(file));
  }
  return results;
}

}  // namespace vantrel
