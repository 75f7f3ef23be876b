/*
 * Judges whether raw cluster bytes read as FAT directory entries, for folder data found without a
 * chain to lead to it. CheckDirectoryCluster walks the entries in order, carrying one run of
 * long-name entries and that run's checksum, and returns at the first malformed entry with Valid
 * still false. The private helpers each test a single entry. HasFolderDotEntries looks only at the
 * first two entries, for the "." and ".." pair that a folder's first cluster begins with.
 */
#include "fat32/fat32_dir_check.h"

#include <algorithm>
#include <cstring>

#include "fat32/fat32_dir.h"

namespace vantrel {

namespace {

constexpr size_t kLfnTypeOffset = 12;
constexpr size_t kLfnClusterOffset = 26;
constexpr uint8_t kAttrReservedBits = 0xC0;
constexpr uint8_t kCaseFlags = kCaseLowerBase | kCaseLowerExtension;

bool IsShortNameByte(uint8_t b) { return b >= 0x20 && std::strchr("\"*+,/:;<=>?[\\]|", b) == nullptr; }

bool IsValidShortEntry(std::span<const uint8_t> entry, uint32_t endCluster) {
  const uint8_t attr = entry[kEntryAttrOffset];
  // Any reserved attribute bit, or any case bit other than the two lower-case flags, rules the
  // entry out.
  if ((attr & kAttrReservedBits) != 0 || (entry[kEntryCaseOffset] & ~kCaseFlags) != 0) return false;
  const uint8_t first = entry[0];
  if (first == kEntryDot) return false;  // only a folder's first two entries are dots
  // A name may not begin with a blank. 0x05 is below 0x20 and would fail IsShortNameByte, so it is
  // admitted here as a first byte, together with the deleted marker.
  if (first == ' ' || (first != kEntryDeleted && first != 0x05 && !IsShortNameByte(first))) return false;
  for (size_t i = 1; i < 11; ++i)
    if (!IsShortNameByte(entry[i])) return false;
  const uint32_t start = EntryStartCluster(entry);
  // Start cluster 0 stays allowed (an empty file). Cluster 1 never starts data. With endCluster
  // 1000, start 999 passes and 1000 fails.
  if (start == 1 || start >= endCluster) return false;
  const uint16_t date = ReadLE16(entry, kEntryDateOffset);
  // A zero date means none was recorded; otherwise the month bits must give 1 to 12 and the day
  // bits must be non-zero.
  if (date != 0) {
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    if (month < 1 || month > 12 || day == 0) return false;
  }
  return true;
}

bool IsValidLfnEntry(std::span<const uint8_t> entry) {
  if (entry[kLfnTypeOffset] != 0 || entry[kLfnClusterOffset] != 0 || entry[kLfnClusterOffset + 1] != 0) return false;
  const uint8_t ordinal = entry[0];
  // A deleted long-name entry has lost its ordinal byte, so its sequence is not tested.
  if (ordinal == kEntryDeleted) return true;
  const uint8_t seq = ordinal & 0x1F;
  // Only the last-part bit and the five sequence bits may be set. For example, 0x43 (last part,
  // sequence 3) passes, while 0x55 (sequence 21) fails.
  return (ordinal & ~(kLfnLastPart | 0x1F)) == 0 && seq >= 1 && seq <= kMaxLfnParts;
}

bool IsDotEntry(std::span<const uint8_t> entry, bool dotDot, uint32_t endCluster) {
  static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (std::memcmp(entry.data(), dotDot ? kDotDot : kDot, 11) != 0) return false;
  const uint8_t attr = entry[kEntryAttrOffset];
  // ".." of a root child names cluster 0, which passes the test against endCluster.
  return (attr & kAttrDirectory) != 0 && (attr & (kAttrVolumeLabel | kAttrReservedBits)) == 0 &&
         EntryStartCluster(entry) < endCluster;
}

}  // namespace

TDirClusterCheck CheckDirectoryCluster(std::span<const uint8_t> cluster, uint32_t endCluster) {
  TDirClusterCheck check;
  // A trailing partial entry is ignored.
  const size_t count = cluster.size() / kDirEntrySize;
  bool inLfnRun = false;
  uint8_t runChecksum = 0;
  for (size_t i = 0; i < count; ++i) {
    std::span<const uint8_t> entry = cluster.subspan(i * kDirEntrySize, kDirEntrySize);
    if (entry[0] == kEntryEnd) {
      check.Ends = true;
      // A cluster of nothing at all is no evidence either way; a folder's last cluster is zero past its end.
      check.Valid = check.Entries == 0 ||
                    std::all_of(cluster.begin() + static_cast<std::ptrdiff_t>(i * kDirEntrySize), cluster.end(),
                                [](uint8_t b) { return b == 0; });
      return check;
    }
    // Dot entries are accepted only in the first two slots.
    const bool dots = entry[0] == kEntryDot && i < 2 &&
                      (IsDotEntry(entry, false, endCluster) || IsDotEntry(entry, true, endCluster));
    if (dots) {
      // A dot entry may not end a run of long-name entries.
      if (inLfnRun) return check;
    } else if (entry[kEntryAttrOffset] == kAttrLongName) {
      if (!IsValidLfnEntry(entry)) return check;
      // Every entry of a run must carry the checksum byte of the run's first entry.
      if (inLfnRun && entry[kLfnChecksumOffset] != runChecksum) return check;
      inLfnRun = true;
      runChecksum = entry[kLfnChecksumOffset];
    } else {
      if (!IsValidShortEntry(entry, endCluster)) return check;
      if (inLfnRun && entry[0] != kEntryDeleted && ShortNameChecksum(entry) != runChecksum) return check;
      // The run closes here; the next long-name entry opens a new run with its own checksum.
      inLfnRun = false;
    }
    // Dot entries count too.
    ++check.Entries;
  }
  // A long name may run on into the next cluster.
  check.Valid = true;
  return check;
}

bool HasFolderDotEntries(std::span<const uint8_t> data, uint32_t cluster, uint32_t endCluster, uint32_t* parent) {
  // Both dot entries must fit.
  if (data.size() < 2 * kDirEntrySize) return false;
  std::span<const uint8_t> dot = data.first(kDirEntrySize);
  std::span<const uint8_t> dotDot = data.subspan(kDirEntrySize, kDirEntrySize);
  // A ".." that names the folder's own cluster is refused.
  if (!IsDotEntry(dot, false, endCluster) || EntryStartCluster(dot) != cluster ||
      !IsDotEntry(dotDot, true, endCluster) || EntryStartCluster(dotDot) == cluster)
    return false;
  // `parent` is written only on success.
  if (parent != nullptr) *parent = EntryStartCluster(dotDot);
  return true;
}

}  // namespace vantrel
