/*
 * Turns boot sectors met during one sequential pass over the source into a list of volumes.
 * FindVolumes drives ReadSourceOnce and hands each 512-byte boundary, parsed once as a boot
 * sector, to TVolumeSearch::Look. Look records a candidate for the sector as a main copy and,
 * where the geometry names a backup offset that fits before it, a second candidate as a backup.
 * After the pass, Finish checks each candidate against the file system's metadata, merges
 * candidates with the same start and kind, drops volumes nested in earlier ones and matches the
 * rest to partition entries. ByteSizeText and FoundVolumeText render the results for logs and
 * listings.
 */
#include "deep/volume_search.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "deep/source_pass.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "scan/text.h"

namespace vantrel {

namespace {

// Number of sectors, starting at the sector where the candidate was found, that Verify reads and
// hands to ExfatChecksumMatches.
constexpr uint64_t kExfatRegionSectors = 12;
// The MFT's first records: $MFT, $MFTMirr, $LogFile and $Volume, whose name attribute is the label.
constexpr uint64_t kVolumeRecord = 3;
// Attribute type whose resident value NtfsLabel decodes as UTF-16LE.
constexpr uint32_t kAttrVolumeName = 0x60;

// Checks offset <= size before subtracting, so offset + count is never formed and cannot wrap;
// e.g. size 1000, offset 900, count 200 compares 200 with 100 and fails.
bool FitsIn(uint64_t size, uint64_t offset, uint64_t count) { return offset <= size && count <= size - offset; }

// Refuses a range past the source's end before allocating anything; `out` is cleared first, so a
// refused range leaves it empty rather than holding bytes from an earlier read.
bool ReadBytes(TScanSource& source, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  out.clear();
  if (!FitsIn(source.Size(), offset, count)) return false;
  out.resize(static_cast<size_t>(count));
  return source.ReadAt(offset, out.data(), out.size());
}

// The label from the $VOLUME_NAME attribute of a $Volume record (after its fixup).
std::string NtfsLabel(std::span<uint8_t> record) {
  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  // Returns the value of the first resident $VOLUME_NAME attribute; other and non-resident
  // attributes are skipped, and a record with none yields an empty label.
  while (walk.Next(attr)) {
    if (attr.Type != kAttrVolumeName || !attr.Resident) continue;
    const TBytes value = attr.Value();
    std::string label;
    AppendUtf16Le(label, value);
    return label;
  }
  return {};
}

// Whether the sector at the volume's start is a sound boot sector of the same volume.
bool MainSectorAgrees(TScanSource& source, const TBootSectorInfo& backup, uint64_t start) {
  std::vector<uint8_t> sector;
  TBootSectorInfo main;
  // A read past the source's end, or a sector that fails ParseBootSector, counts as disagreement,
  // so the volume stays marked as found by its backup.
  if (!ReadBytes(source, start, 512, sector) || !ParseBootSector(sector, main)) return false;
  // The label is not compared, only the geometry that Verify and Finish rely on.
  return main.Kind == backup.Kind && main.BytesPerSector == backup.BytesPerSector &&
         main.ClusterSize == backup.ClusterSize && main.VolumeBytes == backup.VolumeBytes &&
         main.MetadataOffset == backup.MetadataOffset;
}

}  // namespace

// Divides down to the largest unit, at most PiB, in which the value is at least 1. It prints a
// whole number when the value is an exact multiple of that unit and one decimal otherwise: 1536
// picks KiB, 1536 % 1024 is 512, so "1.5 KiB"; 1048576 gives "1 MiB". Values of 1024 PiB and more
// stay in PiB.
std::string ByteSizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  uint64_t whole = bytes;
  while (whole >= 1024 && unit < 5) {
    whole /= 1024;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} B", bytes);
  const uint64_t scale = uint64_t{1} << (10 * unit);
  if (bytes % scale == 0) return fmt::format("{} {}", bytes / scale, kUnits[unit]);
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(scale), kUnits[unit]);
}

std::string FoundVolumeText(const TFoundVolume& volume) {
  std::string text = fmt::format("{}, {} at {}", VolumeKindText(volume.Boot.Kind), ByteSizeText(volume.Length),
                                 ByteSizeText(volume.Offset));
  if (!volume.Boot.Label.empty()) text += ", label " + volume.Boot.Label;
  text += volume.FoundBy == TBootCopy::Main ? " \u2014 found by its boot sector" : " \u2014 found by its backup boot sector";
  // Three outcomes: the matching entry's number; "no partition entry" when the source has a table
  // or the volume starts past byte 0; and nothing for a volume at byte 0 of a source without a
  // table.
  if (volume.PartitionNumber > 0)
    text += fmt::format("; partition {}", volume.PartitionNumber);
  else if (volume.SourceHasTable || volume.Offset > 0)
    text += "; no partition entry";
  if (volume.Clipped) text += "; cut short by the end of the source";
  return text;
}

// Sectors that did not parse or hold fewer than 512 bytes are ignored. Only the first 512 bytes
// are copied, so each candidate keeps a fixed-size sector whatever look-ahead the pass offers.
void TVolumeSearch::Look(uint64_t offset, TBytes sector, const TBootSectorInfo* boot) {
  if (boot == nullptr || sector.size() < 512) return;
  const std::vector<uint8_t> bytes(sector.begin(), sector.begin() + 512);
  // Any boot sector may be its volume's first sector; one that can be a backup copy also names a
  // start further back.
  FCandidates.push_back({*boot, offset, offset, TBootCopy::Main, bytes});
  // The offset check keeps the subtraction from wrapping. E.g. a sector at byte 4096 whose
  // geometry puts the backup 3072 bytes after the start gives a backup candidate starting at 1024.
  // The same sector at byte 2048 would need a start before 0 and gets no backup candidate.
  if (boot->BackupOffset > 0 && offset >= boot->BackupOffset)
    FCandidates.push_back({*boot, offset, offset - boot->BackupOffset, TBootCopy::Backup, bytes});
}

// First rejects metadata placed past the source's end. Then it checks, per kind, a sign that the
// metadata really sits where the geometry puts it. Last, it decides whether an oversized volume is
// rejected or kept but cut short. For NTFS it may set the candidate's label from the $Volume
// record, which is why the candidate is not const.
bool TVolumeSearch::Verify(TScanSource& source, TCandidate& candidate, const TLog& log) const {
  const TBootSectorInfo& boot = candidate.Boot;
  const uint64_t size = source.Size();
  const uint64_t start = candidate.Start;
  std::vector<uint8_t> bytes;
  if (start + boot.MetadataOffset >= size) {
    log(fmt::format("Deep scan: a {} boot sector at byte {} places its volume's metadata past the end of the "
                    "source; rejected",
                    VolumeKindText(boot.Kind), candidate.SectorOffset));
    return false;
  }
  switch (boot.Kind) {
    case TVolumeKind::Ntfs: {
      // The MFT's first records: a FILE record 0 whose fixup holds, and $Volume for the label.
      const uint64_t at = start + boot.MetadataOffset;
      // One read covers records 0 through kVolumeRecord, four records of RecordSize bytes from the
      // MFT's start.
      if (!ReadBytes(source, at, uint64_t{boot.RecordSize} * (kVolumeRecord + 1), bytes)) return false;
      std::span<uint8_t> record0(bytes.data(), boot.RecordSize);
      // Record 0 must carry the FILE signature and a valid fixup or the candidate is rejected. The
      // $Volume record is optional: if it fails the same checks, the volume is kept without a
      // label.
      if (!HasFileSignature(record0) || !ApplyFixup(record0, ntfs::kUpdateSequenceStride)) return false;
      std::span<uint8_t> volumeRecord(bytes.data() + kVolumeRecord * boot.RecordSize, boot.RecordSize);
      if (HasFileSignature(volumeRecord) && ApplyFixup(volumeRecord, ntfs::kUpdateSequenceStride))
        candidate.Boot.Label = NtfsLabel(volumeRecord);
      break;
    }
    case TVolumeKind::Fat32: {
      // The first FAT entry repeats the media byte with every other bit set.
      if (!ReadBytes(source, start + boot.MetadataOffset, 8, bytes)) return false;
      if ((ReadLE32(bytes, 0) & 0x0FFFFF00u) != 0x0FFFFF00u) return false;
      break;
    }
    case TVolumeKind::Exfat: {
      // The checksum covers the boot region starting at the found sector itself, so it checks
      // whichever copy was found, not the region at the computed start.
      const uint64_t region = candidate.SectorOffset;
      if (!ReadBytes(source, region, kExfatRegionSectors * boot.BytesPerSector, bytes) ||
          !ExfatChecksumMatches(bytes, boot.BytesPerSector))
        return false;
      // The four bytes at MetadataOffset from the start must equal this fixed little-endian value;
      // any other value, or a failed read, rejects the candidate.
      if (!ReadBytes(source, start + boot.MetadataOffset, 4, bytes) || ReadLE32(bytes, 0) != 0xFFFFFFF8u) return false;
      break;
    }
  }
  // An oversized volume is kept only if its data area begins inside the source. E.g. start 1 MiB,
  // source 10 MiB: a DataOffset of 12 MiB is at least the 9 MiB left, so the candidate is
  // rejected. A DataOffset of 2 MiB only logs that the volume is cut short.
  if (!FitsIn(size, start, boot.VolumeBytes)) {
    if (boot.DataOffset >= size - start) {
      log(fmt::format("Deep scan: a {} boot sector at byte {} describes a volume of {} bytes at byte {}, "
                      "beyond the end of the source; rejected",
                      VolumeKindText(boot.Kind), candidate.SectorOffset, boot.VolumeBytes, start));
      return false;
    }
    log(fmt::format("Deep scan: the {} volume at byte {} claims {} bytes; the source ends after {}; cut short",
                    VolumeKindText(boot.Kind), start, boot.VolumeBytes, size - start));
  }
  return true;
}

std::vector<TFoundVolume> TVolumeSearch::Finish(TScanSource& source, const TLog& log) {
  std::vector<TFoundVolume> volumes;
  for (TCandidate& candidate : FCandidates) {
    if (!Verify(source, candidate, log)) continue;
    const uint64_t start = candidate.Start;
    const auto same = std::find_if(volumes.begin(), volumes.end(), [&](const TFoundVolume& v) {
      return v.Offset == start && v.Boot.Kind == candidate.Boot.Kind;
    });
    // Duplicates are keyed on start and kind. A later main-copy candidate replaces the geometry
    // and sector of an entry first found through its backup; every other duplicate is dropped.
    if (same != volumes.end()) {
      // The main copy's geometry is the volume's; a backup only fills in for a damaged one.
      if (candidate.Copy == TBootCopy::Main && same->FoundBy == TBootCopy::Backup) {
        same->Boot = candidate.Boot;
        same->BootSector = candidate.Sector;
        same->FoundBy = TBootCopy::Main;
      }
      continue;
    }
    TFoundVolume volume;
    volume.Boot = candidate.Boot;
    volume.Offset = start;
    volume.Clipped = !FitsIn(source.Size(), start, candidate.Boot.VolumeBytes);
    // Length never exceeds what the source holds from the volume's start.
    volume.Length = volume.Clipped ? source.Size() - start : candidate.Boot.VolumeBytes;
    volume.BootSector = candidate.Sector;
    volume.FoundBy = candidate.Copy;
    // A backup-found volume whose main sector still parses to the same geometry is reported as
    // found by its main copy, which OpensOnItsOwn requires.
    if (candidate.Copy == TBootCopy::Backup && MainSectorAgrees(source, candidate.Boot, start))
      volume.FoundBy = TBootCopy::Main;
    volumes.push_back(std::move(volume));
  }
  // Ordering by offset, with the longer volume first at equal offsets, means the containment check
  // only has to compare each volume with volumes already kept, all of which start at or before it.
  std::sort(volumes.begin(), volumes.end(), [](const TFoundVolume& a, const TFoundVolume& b) {
    return a.Offset != b.Offset ? a.Offset < b.Offset : a.Length > b.Length;
  });
  // A volume inside another is a file of that one (a disk image kept on it), not a volume of the disk.
  std::vector<TFoundVolume> outer;
  for (TFoundVolume& volume : volumes) {
    const bool inside = std::any_of(outer.begin(), outer.end(), [&](const TFoundVolume& o) {
      // The strict comparison means volumes at the same start as a kept one are never counted as
      // inside it. E.g. with a kept volume of 100 MiB at 1 MiB, one at 50 MiB lies 49 MiB in and
      // is dropped with a log line.
      return volume.Offset > o.Offset && volume.Offset - o.Offset < o.Length;
    });
    if (inside) {
      log(fmt::format("Deep scan: {} inside the volume before it; left to that volume", FoundVolumeText(volume)));
      continue;
    }
    outer.push_back(std::move(volume));
  }
  // The table is read once, after all candidates are checked. A volume takes the number of an
  // entry whose start byte equals its offset; if several match, the last one wins.
  const TPartitionTable table = ReadPartitionTable(source);
  for (TFoundVolume& volume : outer) {
    volume.SourceHasTable = table.Scheme != psNone;
    for (const TPartition& partition : table.Partitions)
      if (partition.StartByte() == volume.Offset) volume.PartitionNumber = partition.Number;
  }
  return outer;
}

std::vector<TFoundVolume> FindVolumes(TScanSource& source, const TVolumeSearch::TLog& log,
                                      const std::function<void(uint64_t done, uint64_t total)>& progress,
                                      const std::function<bool()>& stop) {
  TVolumeSearch search;
  // One TBootSectorInfo is reused for every boundary; Look copies it into each candidate. Only
  // `bytes` is parsed and `held` is ignored. When `stop` ends the pass early, Finish still checks
  // what was collected.
  TBootSectorInfo boot;
  ReadSourceOnce(
      source,
      [&](uint64_t offset, TBytes bytes, TBytes) {
        search.Look(offset, bytes, ParseBootSector(bytes, boot) ? &boot : nullptr);
      },
      progress, stop);
  return search.Finish(source, log);
}

}  // namespace vantrel
