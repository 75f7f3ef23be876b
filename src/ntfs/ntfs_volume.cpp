#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "ntfs/attribute_walk.h"
#include "ntfs/byte_reader.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"

namespace vantrel {

using namespace ntfs;

namespace {

// Whether count bytes at offset can lie inside the source; a read that cannot succeed is refused
// before its buffer is allocated (a crafted geometry can ask for gigabytes).
bool FitsInSource(const TScanSource& source, uint64_t offset, uint64_t count) {
  const uint64_t size = source.Size();
  return offset <= size && count <= size - offset;
}

constexpr uint64_t kMaxAttributeListBytes = uint64_t{1} << 20;
// More attribute list entries than any file needs: the rest of a longer list is damaged.
constexpr size_t kMaxListEntries = 8192;
// Far more MFT extents than a real volume has, and more rounds than a chain of extension records
// lying in later extents needs; a list beyond them is damaged.
constexpr size_t kMaxMftExtents = 65536;
constexpr int kMaxMftExtentPasses = 16;

bool CoversVcn(const std::vector<TNtfsMftRun>& runs, int64_t vcn) {
  return std::any_of(runs.begin(), runs.end(),
                     [vcn](const TNtfsMftRun& run) { return run.Vcn <= vcn && vcn < WrapAdd(run.Vcn, run.Clusters); });
}

// Adds the runs of the MFT's $DATA extent that starts at `lowestVcn` in an extension record of
// record 0. Runs that overlap what is already mapped are left out.
bool AddMftExtent(TNtfsVolume& volume, uint64_t recordNumber, int64_t lowestVcn) {
  std::vector<uint8_t> record;
  if (recordNumber == kRecordMft || !ReadMftRecord(volume, recordNumber, record) || !HasFileSignature(record) ||
      BaseRecordOf(record) != kRecordMft)
    return false;
  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  while (walk.Next(attr)) {
    if (attr.Type != kAttrData || attr.NameLength != 0 || !attr.HasNonResidentHeader() ||
        attr.LowestVcn() != lowestVcn)
      continue;
    bool added = false;
    for (const TNtfsMftRun& run : attr.Runs()) {
      if (run.Clusters <= 0 || CoversVcn(volume.MftRuns, run.Vcn) ||
          CoversVcn(volume.MftRuns, WrapAdd(run.Vcn, run.Clusters - 1)))
        continue;
      volume.MftRuns.push_back(run);
      added = true;
    }
    return added;
  }
  return false;
}

// A fragmented MFT keeps its further extents in extension records named by record 0's attribute
// list. An extension record may itself lie in an extent found later, so the list is gone through
// again while a pass adds something.
void AddMftExtents(TNtfsVolume& volume, TBytes record0) {
  std::vector<uint8_t> list;
  if (!ReadAttributeList(volume, record0, list)) return;
  std::vector<TAttributeListEntry> pending;
  for (const TAttributeListEntry& entry : ParseAttributeList(list))
    if (entry.Type == kAttrData && entry.NameLength == 0 && entry.Record != kRecordMft) pending.push_back(entry);
  if (pending.size() > kMaxMftExtents) pending.resize(kMaxMftExtents);
  bool progress = true;
  for (int pass = 0; progress && !pending.empty() && pass < kMaxMftExtentPasses; ++pass) {
    progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      if (CoversVcn(volume.MftRuns, it->LowestVcn) || AddMftExtent(volume, it->Record, it->LowestVcn)) {
        it = pending.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
  }
  SortRunsByVcn(volume.MftRuns);
}

// Records of the MFT's data that no run maps (an extent whose extension record was not found).
uint64_t CountUnlocatedRecords(const TNtfsVolume& volume) {
  const uint64_t clusterSize = static_cast<uint64_t>(volume.ClusterSize);
  const uint64_t recordSize = static_cast<uint64_t>(volume.RecordSize);
  const uint64_t end = volume.MftRecordCount * recordSize;
  uint64_t unlocated = 0;
  uint64_t next = 0;  // first byte of the MFT's data not yet accounted for
  for (const TNtfsMftRun& run : volume.MftRuns) {
    if (run.Clusters <= 0 || run.Vcn < 0) continue;
    const uint64_t start = static_cast<uint64_t>(run.Vcn) * clusterSize;
    if (start > next && next < end) {
      const uint64_t gapEnd = std::min(start, end);
      unlocated += (gapEnd + recordSize - 1) / recordSize - next / recordSize;
    }
    next = std::max(next, start + static_cast<uint64_t>(run.Clusters) * clusterSize);
  }
  if (next < end) unlocated += volume.MftRecordCount - next / recordSize;
  return unlocated;
}

}  // namespace

int32_t RecordSizeFromBootByte(int8_t value, int32_t clusterSize) {
  if (value < 0) {
    const unsigned shift = static_cast<unsigned>(-static_cast<int>(value)) % 32;
    return static_cast<int32_t>(uint32_t{1} << shift);
  }
  return static_cast<int32_t>(static_cast<int64_t>(value) * clusterSize);
}

int64_t SectorsPerClusterFromBootByte(uint8_t value) {
  return value >= 0xF4 ? int64_t{1} << (256 - value) : value;
}

bool IsValidGeometry(const TNtfsVolume& volume) {
  const int32_t bps = volume.BytesPerSector;
  const bool sectorOk = bps >= kMinBytesPerSector && bps <= kMaxBytesPerSector && (bps & (bps - 1)) == 0;
  return sectorOk && volume.ClusterSize >= bps && volume.ClusterSize <= kMaxClusterSize && volume.RecordSize >= 1 &&
         volume.MftLcn >= 1;
}

bool TryReadAt(TNtfsVolume& volume, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  if (!volume.Stream || !FitsInSource(*volume.Stream, offset, count)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(count));
  return count == 0 || volume.Stream->ReadAt(offset, out.data(), static_cast<size_t>(count));
}

TNtfsOpenResult OpenNtfsVolume(const std::string& sourcePath, const TSourceWindow& window, TBytes bootSector) {
  TNtfsOpenResult result;
  auto volume = std::make_unique<TNtfsVolume>();
  try {
    volume->Stream = OpenScanSource(sourcePath, window);
  } catch (const TSourceOpenError& error) {
    result.Failure = TNtfsOpenFailure::SourceOpen;
    result.SourceError = std::current_exception();
    result.SourceIsDevice = error.IsDevice;
    result.SourceErrorCode = error.ErrorCode;
    return result;
  }

  std::vector<uint8_t> boot(bootSector.begin(), bootSector.end());
  if (boot.size() < kBootSectorSize && !TryReadAt(*volume, 0, kBootSectorSize, boot)) {
    result.Failure = TNtfsOpenFailure::BootSectorUnreadable;
    return result;
  }
  if (std::memcmp(boot.data() + kBootOemId, "NTFS", 4) != 0) {
    result.Failure = TNtfsOpenFailure::NotNtfs;
    return result;
  }
  volume->BytesPerSector = ReadLE16(boot, kBootBytesPerSector);
  const int64_t sectorsPerCluster = SectorsPerClusterFromBootByte(ReadU8(boot, kBootSectorsPerCluster));
  volume->ClusterSize = static_cast<int32_t>(volume->BytesPerSector * sectorsPerCluster);
  volume->MftLcn = static_cast<int64_t>(ReadLE64(boot, kBootMftLcn));
  volume->RecordSize = RecordSizeFromBootByte(static_cast<int8_t>(ReadU8(boot, kBootClustersPerRecord)),
                                              volume->ClusterSize);
  if (sectorsPerCluster > 0)
    volume->ClusterCount = static_cast<int64_t>(ReadLE64(boot, kBootTotalSectors) / static_cast<uint64_t>(sectorsPerCluster));
  result.SourceSize = volume->Stream->Size();
  result.SourceKind = SourceKindWord(*volume->Stream);
  const auto fail = [&](TNtfsOpenFailure failure) {
    volume->Stream.reset();
    result.Failure = failure;
    result.Volume = std::move(volume);
    return std::move(result);
  };
  if (!IsValidGeometry(*volume)) return fail(TNtfsOpenFailure::InvalidGeometry);
  if (SectorSizeContradictsSource(ReadLE64(boot, kBootTotalSectors), static_cast<uint64_t>(volume->BytesPerSector),
                                  result.SourceSize))
    return fail(TNtfsOpenFailure::SectorSizeMismatch);
  const uint64_t clusterSize = static_cast<uint64_t>(volume->ClusterSize);
  const uint64_t mftLcn = static_cast<uint64_t>(volume->MftLcn);
  const uint64_t recordSize = static_cast<uint64_t>(volume->RecordSize);
  if (mftLcn >= (result.SourceSize + clusterSize - 1) / clusterSize) return fail(TNtfsOpenFailure::MftBeyondSource);

  std::vector<uint8_t> record0;
  const uint64_t record0Offset = mftLcn * clusterSize;
  if (!TryReadAt(*volume, record0Offset, recordSize, record0)) {
    result.Failure = TNtfsOpenFailure::Record0Unreadable;
    return result;
  }
  if (!ApplyFixup(record0, kUpdateSequenceStride)) {
    result.Failure = TNtfsOpenFailure::Record0FixupFailed;
    return result;
  }
  if (!FindDataRuns(record0, volume->MftDataSize, volume->MftRuns)) {
    result.Failure = TNtfsOpenFailure::MftRunListUnusable;
    return result;
  }
  volume->MftRecordCount = volume->MftDataSize / static_cast<uint64_t>(volume->RecordSize);
  AddMftExtents(*volume, record0);
  volume->MftUnlocatedRecords = CountUnlocatedRecords(*volume);
  result.Volume = std::move(volume);
  return result;
}

bool ReadMftBytes(TNtfsVolume& volume, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  out.clear();
  if (volume.ClusterSize < 1 || !volume.Stream || count > volume.Stream->Size()) return false;
  out.resize(static_cast<size_t>(count));
  const uint64_t clusterSize = static_cast<uint64_t>(volume.ClusterSize);
  uint64_t remaining = count;
  uint64_t filled = 0;
  uint64_t position = offset;
  while (remaining > 0) {
    const int64_t vcn = static_cast<int64_t>(position / clusterSize);
    const uint64_t within = position % clusterSize;
    const TNtfsMftRun* hit = nullptr;
    for (const TNtfsMftRun& run : volume.MftRuns) {
      if (run.Vcn <= vcn && vcn < WrapAdd(run.Vcn, run.Clusters)) {
        hit = &run;
        break;
      }
    }
    if (hit == nullptr) return false;
    const uint64_t n = std::min(remaining, clusterSize - within);
    const uint64_t cluster = static_cast<uint64_t>(WrapAdd(hit->Lcn, WrapSub(vcn, hit->Vcn)));
    const uint64_t at = cluster * clusterSize + within;
    // A cached read fails for every record in the read-ahead window around a bad sector; read
    // again past the cache, only the record in the bad sector is lost.
    if (!FitsInSource(*volume.Stream, at, n) ||
        (!volume.Stream->ReadAt(at, out.data() + filled, static_cast<size_t>(n)) &&
         !volume.Stream->ReadUncachedAt(at, out.data() + filled, static_cast<size_t>(n))))
      return false;
    filled += n;
    position += n;
    remaining -= n;
  }
  return true;
}

bool ReadMftRecord(TNtfsVolume& volume, uint64_t recordNumber, std::vector<uint8_t>& out) {
  if (volume.RecordSize < 1) return false;
  const uint64_t recordSize = static_cast<uint64_t>(volume.RecordSize);
  return ReadMftBytes(volume, recordNumber * recordSize, recordSize, out) && ApplyFixup(out, kUpdateSequenceStride);
}

bool ReadAttributeList(TNtfsVolume& volume, TBytes record, std::vector<uint8_t>& out) {
  out.clear();
  TNtfsAttribute attr;
  if (!FindAttributeList(record, attr)) return false;
  if (attr.Resident) {
    const TBytes value = attr.Value();
    out.assign(value.begin(), value.end());
    return !out.empty();
  }
  if (!attr.HasNonResidentHeader()) return false;
  const uint64_t size = attr.DataSize();
  if (size == 0 || size > kMaxAttributeListBytes) return false;
  out.assign(static_cast<size_t>(size), 0);
  const uint64_t clusterSize = static_cast<uint64_t>(volume.ClusterSize);
  uint64_t filled = 0;
  for (const TNtfsMftRun& run : attr.Runs()) {
    if (filled >= size) break;
    if (run.Lcn <= 0 || run.Clusters <= 0 || static_cast<uint64_t>(run.Clusters) > size / clusterSize + 1) return false;
    const uint64_t n = std::min(size - filled, static_cast<uint64_t>(run.Clusters) * clusterSize);
    const uint64_t at = static_cast<uint64_t>(run.Lcn) * clusterSize;
    if (at / clusterSize != static_cast<uint64_t>(run.Lcn) || !FitsInSource(*volume.Stream, at, n) ||
        !volume.Stream->ReadAt(at, out.data() + filled, static_cast<size_t>(n)))
      return false;
    filled += n;
  }
  return filled == size;
}

std::vector<std::vector<uint8_t>> ReadExtensionRecords(TNtfsVolume& volume, uint64_t recordNumber, TBytes base) {
  std::vector<std::vector<uint8_t>> extensions;
  std::vector<uint8_t> list;
  if (!ReadAttributeList(volume, base, list)) return extensions;
  // Each extension record once, only those that still name this record as their base: a list
  // pointing at the base itself, at one record twice or at a reused record adds nothing.
  std::unordered_set<uint64_t> seen = {recordNumber};
  size_t entries = 0;
  for (const TAttributeListEntry& entry : ParseAttributeList(list)) {
    if (++entries > kMaxListEntries) break;
    if (!seen.insert(entry.Record).second) continue;
    std::vector<uint8_t> extension;
    if (ReadMftRecord(volume, entry.Record, extension) && HasFileSignature(extension) &&
        BaseRecordOf(extension) == recordNumber)
      extensions.push_back(std::move(extension));
  }
  return extensions;
}

}  // namespace vantrel
