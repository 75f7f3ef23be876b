/*
 * Routes each deep-scan result to a read path chosen by how it was found and by its volume's kind.
 * Carved files come from byte extents of the whole source, and leftover NTFS MFT records are read
 * against a volume that holds only the boot sector's geometry. exFAT entry sets are read again
 * from the volume's window, NTFS files go through a reopened MFT, and any other volume goes
 * through a TTskReader child set up as FAT32 or else exFAT. StateOf creates per-volume state
 * lazily, indexed by the entry's 1-based volume number, so each opened object serves later files
 * of the same volume. Failed reads become zeros counted in UnreadableBytes, while bad addresses
 * and volumes that cannot be opened throw TVantrelError.
 */
#include "recovery/deep_reader.h"

#include <algorithm>
#include <charconv>

#include <fmt/printf.h>

#include "deep/carving.h"
#include "deep/exfat_leftover_sets.h"
#include "deep/leftover_records.h"
#include "ntfs/file_content.h"
#include "platform/os_error.h"
#include "recovery/tsk_reader.h"
#include "scan/text.h"

namespace vantrel {

// What is open of one volume: its MFT, its geometry alone (for leftover records), the reader child.
struct TDeepRecoveryReader::TVolumeState {
  std::unique_ptr<TNtfsVolume> Ntfs;
  // Set when an MFT open fails, so later files of this volume throw the same message at once
  // instead of opening again; empty while no attempt has failed.
  std::string NtfsFailure;
  std::unique_ptr<TNtfsVolume> Geometry;
  std::unique_ptr<TScanSource> Window;  // the volume, for exFAT entry sets found by the pass
  // Dropped only when it reports Broken after a failed read, so the next file of the volume starts
  // a new child.
  std::unique_ptr<TTskReader> Tool;
};

TDeepRecoveryReader::TDeepRecoveryReader(TScanTarget target, std::vector<TFoundVolume> volumes,
                                         TTSKRunner& runner, std::function<void(const std::string&)> log)
    : FTarget(std::move(target)), FVolumes(std::move(volumes)), FRunner(runner),
      FLog(std::move(log)) {
  // One slot per found volume, each null until StateOf first needs it.
  FStates.resize(FVolumes.size());
}

TDeepRecoveryReader::~TDeepRecoveryReader() = default;

TReadReport TDeepRecoveryReader::ReadFile(const std::string& inode, const TByteSink&) {
  throw TVantrelError(fmt::sprintf("%s: a deep scan's result is read from its volume", inode), ekBadAddress);
}

TDeepRecoveryReader::TVolumeState& TDeepRecoveryReader::StateOf(const TFoundFile& entry) {
  // Volume numbers count from 1: 0 marks a result with no volume, and a number past the list is
  // rejected the same way.
  if (entry.Volume == 0 || entry.Volume > FVolumes.size())
    throw TVantrelError(fmt::sprintf("%s was not found on a volume of the last deep scan", entry.FullPath),
                        ekNotOnSource);
  std::unique_ptr<TVolumeState>& state = FStates[entry.Volume - 1];
  if (!state) state = std::make_unique<TVolumeState>();
  return *state;
}

namespace {

// Sums the lengths of the ranges; every other field of the report keeps its default.
TReadReport UnreadableReport(const std::vector<TUnreadableRange>& unreadable) {
  TReadReport report;
  for (const TUnreadableRange& range : unreadable) report.UnreadableBytes += range.Length;
  return report;
}

// An exFAT file's content as its entry set gives it: from its first cluster on, consecutive (the
// clusters are known to be so when the set says NoFatChain; otherwise that is the likeliest layout,
// the old FAT being gone), its valid data length read and the rest of its length zeros.
TReadReport ReadExfatSetContent(TScanSource& volume, const TBootSectorInfo& boot, const TExfatEntrySet& set,
                                const TByteSink& sink) {
  constexpr size_t kChunk = size_t{1} << 20;
  TReadReport report;
  // An empty file hands nothing to the sink and reports nothing unreadable.
  if (set.DataLength == 0) return report;
  // Data-area clusters are numbered from 2, so a lower first cluster has no location; NoBlockList
  // marks that nothing was read, not that the file is empty.
  if (set.FirstCluster < 2) {
    report.NoBlockList = true;
    return report;
  }
  // Example: DataOffset 0x100000, cluster size 4096, first cluster 5 gives start = 0x100000 + 3 ×
  // 4096 = 0x103000.
  const uint64_t start = boot.DataOffset + uint64_t{set.FirstCluster - 2} * boot.ClusterSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kChunk, set.DataLength)));
  for (uint64_t done = 0; done < set.DataLength;) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), set.DataLength - done));
    // Below ValidDataLength a chunk is also cut at that length, so no chunk mixes read bytes with
    // the zero tail. Example: length 3 MiB, valid 1.5 MiB gives reads of 1 MiB and 0.5 MiB, then
    // zeros of 1 MiB and 0.5 MiB.
    if (done < set.ValidDataLength) {
      count = static_cast<size_t>(std::min<uint64_t>(count, set.ValidDataLength - done));
      // A failed read still hands the chunk over as zeros, so the sink always receives DataLength
      // bytes.
      if (!volume.ReadAt(start + done, buffer.data(), count)) {
        std::fill_n(buffer.begin(), count, 0);
        report.UnreadableBytes += count;
      }
    } else {
      std::fill_n(buffer.begin(), count, 0);
    }
    sink(buffer.data(), count);
    done += count;
  }
  return report;
}

}  // namespace

TReadReport TDeepRecoveryReader::ReadCarved(const TFoundFile& entry, const TByteSink& sink) {
  std::vector<TByteExtent> extents;
  // The extents come from the inode text alone; text that does not parse as a carved address is a
  // bad address.
  if (!ParseCarvedInode(CleanInodeText(entry.Inode), extents))
    throw TVantrelError(fmt::sprintf("Invalid inode address: %s", entry.Inode), ekBadAddress);
  // Opened once and shared by every carved file of this reader.
  if (!FWholeSource) FWholeSource = OpenScanSource(TrimControl(FTarget.SourcePath));
  constexpr size_t kChunk = size_t{1} << 20;
  constexpr size_t kSector = 512;
  std::vector<uint8_t> buffer;
  TReadReport report;
  for (const TByteExtent& extent : extents) {
    // Written as a subtraction so that Offset + Length cannot wrap past the 64-bit range.
    if (extent.Offset > FWholeSource->Size() || extent.Length > FWholeSource->Size() - extent.Offset)
      throw TVantrelError(fmt::sprintf("%s lies past the end of the source", entry.FullPath), ekNotOnSource);
    for (uint64_t done = 0; done < extent.Length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, extent.Length - done));
      buffer.resize(n);
      if (!FWholeSource->ReadAt(extent.Offset + done, buffer.data(), n)) {
        // Sector by sector then: those that still fail are handed over as zeros.
        for (size_t at = 0; at < n; at += kSector) {
          // The last piece is shorter when n is not a multiple of 512.
          const size_t piece = std::min(kSector, n - at);
          if (FWholeSource->ReadUncachedAt(extent.Offset + done + at, buffer.data() + at, piece)) continue;
          std::fill_n(buffer.data() + at, piece, uint8_t{0});
          report.UnreadableBytes += piece;
        }
      }
      sink(buffer.data(), n);
      done += n;
    }
  }
  return report;
}

TReadReport TDeepRecoveryReader::ReadEntry(const TFoundFile& entry, const TByteSink& sink) {
  // A carved result is recognised by how it was found or by the shape of its inode text, before
  // any volume number is checked.
  if (entry.FoundBy == TFoundBy::Carved || IsCarvedInode(CleanInodeText(entry.Inode))) return ReadCarved(entry, sink);
  TVolumeState& state = StateOf(entry);
  const TFoundVolume& volume = FVolumes[entry.Volume - 1];
  const std::string source = TrimControl(FTarget.SourcePath);
  const std::string inode = CleanInodeText(entry.Inode);

  if (volume.Boot.Kind == TVolumeKind::Ntfs && entry.FoundBy == TFoundBy::LeftoverRecord) {
    // Only the boot sector's sizes are filled in: no MFT is opened, since the current MFT holds
    // something else at these records.
    if (!state.Geometry) {
      auto geometry = std::make_unique<TNtfsVolume>();
      geometry->Stream = OpenScanSource(source, volume.Window());
      geometry->BytesPerSector = static_cast<int32_t>(volume.Boot.BytesPerSector);
      geometry->ClusterSize = static_cast<int32_t>(volume.Boot.ClusterSize);
      geometry->RecordSize = static_cast<int32_t>(volume.Boot.RecordSize);
      geometry->ClusterCount = static_cast<int64_t>(volume.Boot.ClusterCount);
      state.Geometry = std::move(geometry);
    }
    std::vector<uint64_t> sectors;
    if (!ParseLeftoverInode(inode, sectors))
      throw TVantrelError(fmt::sprintf("Invalid inode address: %s", inode), ekBadAddress);
    std::vector<std::vector<uint8_t>> records;
    if (!ReadLeftoverRecords(WindowReadAt(*state.Geometry->Stream), sectors, records))
      throw TVantrelError(fmt::sprintf("The MFT records at volume sectors %s no longer read as the file's", inode),
                          ekBadAddress);
    const std::vector<TBytes> parts(records.begin(), records.end());
    return UnreadableReport(ReadNtfsRecordsContent(*state.Geometry, parts, entry.FullPath, sink));
  }
  if (volume.Boot.Kind == TVolumeKind::Exfat && entry.FoundBy == TFoundBy::Directory) {
    if (!state.Window) state.Window = OpenScanSource(source, volume.Window());
    uint64_t slot = 0;
    const auto [end, error] = std::from_chars(inode.data(), inode.data() + inode.size(), slot);
    // Rejects parse errors, trailing characters, and any slot whose byte offset slot ×
    // kExfatEntrySize would overflow.
    if (error != std::errc() || end != inode.data() + inode.size() || slot > UINT64_MAX / kExfatEntrySize)
      throw TVantrelError(fmt::sprintf("Invalid inode address: %s", inode), ekBadAddress);
    TExfatEntrySet set;
    // A set that now reads as a folder is refused like one that no longer reads at all.
    if (!ReadExfatSet(*state.Window, slot * kExfatEntrySize, set) || set.IsDir)
      throw TVantrelError(fmt::sprintf("The exFAT entry set at volume byte %llu no longer reads as one",
                                       static_cast<unsigned long long>(slot * kExfatEntrySize)),
                          ekBadAddress);
    return ReadExfatSetContent(*state.Window, volume.Boot, set, sink);
  }
  if (volume.Boot.Kind == TVolumeKind::Ntfs) {
    // The MFT is opened at most once per volume: after success or a recorded failure, this block
    // is skipped.
    if (!state.Ntfs && state.NtfsFailure.empty()) {
      TNtfsOpenResult opened = OpenNtfsVolume(source, volume.Window(), volume.BootSector);
      if (opened.Failure == TNtfsOpenFailure::None)
        state.Ntfs = std::move(opened.Volume);
      else
        state.NtfsFailure = "The NTFS volume of this file could not be opened again";
    }
    if (!state.Ntfs) throw TVantrelError(state.NtfsFailure, ekDamagedFileSystem);
    return UnreadableReport(ReadNtfsFileContent(*state.Ntfs, inode, sink));
  }
  if (!state.Tool) {
    // A copy of the scan target, narrowed to this volume's file system and window, so the child
    // reads the volume at its offset.
    TScanTarget target = FTarget;
    target.FileSystem = volume.Boot.Kind == TVolumeKind::Fat32 ? fsFat32 : fsExfat;
    target.Window = volume.Window();
    state.Tool = std::make_unique<TTskReader>(target, FRunner, FLog);
  }
  try {
    const TReadReport report = state.Tool->ReadFile(inode, sink);
    return report;
  } catch (...) {
    // A child that broke on this file is started again for the next one of its volume.
    if (state.Tool->Broken()) state.Tool.reset();
    throw;
  }
}

}  // namespace vantrel
