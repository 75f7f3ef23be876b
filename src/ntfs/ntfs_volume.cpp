#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

int32_t RecordSizeFromBootByte(int8_t value, int32_t clusterSize) {
  if (value < 0) {
    const unsigned shift = static_cast<unsigned>(-static_cast<int>(value)) % 32;
    return static_cast<int32_t>(uint32_t{1} << shift);
  }
  return static_cast<int32_t>(static_cast<int64_t>(value) * clusterSize);
}

bool TryReadAt(TNtfsVolume& volume, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  if (!volume.Stream || !FitsInSource(*volume.Stream, offset, count)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(count));
  return count == 0 || volume.Stream->ReadAt(offset, out.data(), static_cast<size_t>(count));
}

TNtfsOpenResult OpenNtfsVolume(const std::string& sourcePath, const TSourceWindow& window) {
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

  std::vector<uint8_t> boot;
  if (!TryReadAt(*volume, 0, kBootSectorSize, boot)) {
    result.Failure = TNtfsOpenFailure::BootSectorUnreadable;
    return result;
  }
  if (std::memcmp(boot.data() + kBootOemId, "NTFS", 4) != 0) {
    result.Failure = TNtfsOpenFailure::NotNtfs;
    return result;
  }
  volume->BytesPerSector = ReadLE16(boot, kBootBytesPerSector);
  volume->ClusterSize = volume->BytesPerSector * ReadU8(boot, kBootSectorsPerCluster);
  volume->MftLcn = static_cast<int64_t>(ReadLE64(boot, kBootMftLcn));
  volume->RecordSize = RecordSizeFromBootByte(static_cast<int8_t>(ReadU8(boot, kBootClustersPerRecord)),
                                              volume->ClusterSize);
  if (volume->BytesPerSector < 1 || volume->ClusterSize < 1 || volume->RecordSize < 1 || volume->MftLcn < 1) {
    volume->Stream.reset();
    result.Failure = TNtfsOpenFailure::InvalidGeometry;
    result.Volume = std::move(volume);
    return result;
  }

  std::vector<uint8_t> record0;
  const uint64_t record0Offset = static_cast<uint64_t>(volume->MftLcn) * static_cast<uint64_t>(volume->ClusterSize);
  if (!TryReadAt(*volume, record0Offset, static_cast<uint64_t>(volume->RecordSize), record0)) {
    result.Failure = TNtfsOpenFailure::Record0Unreadable;
    return result;
  }
  if (!ApplyFixup(record0, volume->BytesPerSector)) {
    result.Failure = TNtfsOpenFailure::Record0FixupFailed;
    return result;
  }
  if (!FindDataRuns(record0, volume->MftDataSize, volume->MftRuns)) {
    result.Failure = TNtfsOpenFailure::MftRunListUnusable;
    return result;
  }
  volume->MftRecordCount = volume->MftDataSize / static_cast<uint64_t>(volume->RecordSize);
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
    if (!FitsInSource(*volume.Stream, at, n) || !volume.Stream->ReadAt(at, out.data() + filled, static_cast<size_t>(n)))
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
  return ReadMftBytes(volume, recordNumber * recordSize, recordSize, out) &&
         ApplyFixup(out, volume.BytesPerSector);
}

}  // namespace vantrel
