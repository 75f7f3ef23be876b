/*
 * Streams the content of one NTFS attribute to a caller's sink, reading straight from the volume's
 * runs. ReadNtfsFileContent parses an "N[-TYPE[-ID]]" address, then reads the base MFT record and
 * its extension records; ReadNtfsRecordsContent starts from records already in hand. Both go
 * through SendContent, which picks the attribute with FindContentAttribute. SendContent then
 * either hands over a resident value or passes the attribute's extents to SendNonResident, which
 * walks their merged, VCN-sorted runs. Holes and bytes past the initialized size go out as zeros,
 * and failed reads are retried sector by sector, with what still fails reported as unreadable
 * ranges. Errors throw TVantrelError after whatever bytes were already handed over.
 */
#include "ntfs/file_content.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/printf.h>

#include "ntfs/attribute_walk.h"
#include "ntfs/byte_reader.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_header.h"
#include "platform/os_error.h"

namespace vantrel {

using namespace ntfs;

namespace {

// Content goes out in pieces of this size: a 2 MiB cluster is one read, a long run a few.
constexpr uint64_t kReadPiece = uint64_t{4} << 20;

// HasId tells an address with no id apart from one naming id 0.
struct TContentAddress {
  uint64_t Record = 0;
  uint32_t Type = 0;  // 0: the file's default attribute
  bool HasId = false;
  uint16_t Id = 0;
};

bool ParseNumber(std::string_view text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit in 64 bits. "12a", an empty part and an overflowing
  // number all fail.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Example: "35-128-3" gives record 35, type 128 and id 3. "35" keeps type 0 and no id. "35--3"
// fails on its empty part, and "1-2-3-4" fails for having four parts.
TContentAddress ParseAddress(const std::string& inode) {
  TContentAddress address;
  std::vector<std::string_view> parts;
  std::string_view rest(inode);
  for (size_t dash; (dash = rest.find('-')) != std::string_view::npos; rest.remove_prefix(dash + 1))
    parts.push_back(rest.substr(0, dash));
  parts.push_back(rest);
  uint64_t type = 0, id = 0;
  if (parts.size() > 3 || !ParseNumber(parts[0], address.Record) || (parts.size() > 1 && !ParseNumber(parts[1], type)) ||
      type > 0xFFFFFFFFu || (parts.size() > 2 && !ParseNumber(parts[2], id)) || id > 0xFFFF)
    throw TVantrelError(fmt::sprintf("Invalid inode address: %s", inode), ekBadAddress);
  address.Type = static_cast<uint32_t>(type);
  address.HasId = parts.size() > 2;
  address.Id = static_cast<uint16_t>(id);
  return address;
}

bool SameName(const TNtfsAttribute& a, const TNtfsAttribute& b) {
  if (a.NameLength != b.NameLength) return false;
  if (a.NameLength == 0) return true;
  const TBytes aName = a.Name(), bName = b.Name();
  // Two unnamed attributes match. Named ones compare raw name bytes, and a name that cannot be
  // read makes the pair differ.
  return !aName.empty() && !bName.empty() && std::equal(aName.begin(), aName.end(), bName.begin(), bName.end());
}

// The attribute the address names, with every extent of it when it is non-resident, lowest VCN first.
std::vector<TNtfsAttribute> FindContentAttribute(const std::vector<TBytes>& records, const TContentAddress& address) {
  // The folder flag comes from the base record, which is why callers put it first.
  const bool isDir = TRecordHeader(records[0]).IsDir();
  const uint32_t type = address.Type != 0 ? address.Type : isDir ? kAttrIndexRoot : kAttrData;
  std::vector<TNtfsAttribute> all;
  for (TBytes record : records) {
    TAttributeWalk walk(record);
    TNtfsAttribute attr;
    while (walk.Next(attr))
      if (attr.Type == type) all.push_back(attr);
  }
  // The one asked for by id; else the unnamed data of a file; else the first of the type.
  const auto chosen = std::find_if(all.begin(), all.end(), [&](const TNtfsAttribute& attr) {
    if (address.HasId) return attr.Instance() == address.Id;
    // Without an id, a $DATA request takes only the unnamed stream, and any other type takes the
    // first attribute found.
    return type != kAttrData || attr.NameLength == 0;
  });
  if (chosen == all.end()) return {};
  std::vector<TNtfsAttribute> extents = {*chosen};
  // A resident attribute is returned alone; same-named entries in other records are not joined.
  if (chosen->Resident) return extents;
  // Further extents are matched by type and name only, even when the first one was chosen by id.
  for (const TNtfsAttribute& attr : all)
    if (&attr != &*chosen && !attr.Resident && attr.HasNonResidentHeader() && SameName(attr, *chosen))
      extents.push_back(attr);
  // stable_sort keeps record order among extents with equal lowest VCNs.
  std::stable_sort(extents.begin(), extents.end(),
                   [](const TNtfsAttribute& a, const TNtfsAttribute& b) { return a.LowestVcn() < b.LowestVcn(); });
  return extents;
}

void SendZeros(uint64_t count, const std::function<void(const uint8_t*, size_t)>& sink) {
  // One shared 4 MiB zero buffer. Example: 10 MiB of zeros go out as 4, 4 and 2 MiB.
  static const std::vector<uint8_t> zeros(kReadPiece, 0);
  while (count > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    sink(zeros.data(), part);
    count -= part;
  }
}

// Reads `count` bytes at a volume offset into `buffer`. Where the source fails, the stretch is read
// again a sector at a time past the page cache; sectors that still fail become zeros and are added
// to `unreadable` at their place in the file (`fileOffset` is where the stretch lies in the file).
void ReadOnPastBadSectors(TNtfsVolume& volume, uint64_t offset, uint64_t count, uint64_t fileOffset,
                          std::vector<uint8_t>& buffer, std::vector<TUnreadableRange>& unreadable,
                          const std::string& inode) {
  // One read of the whole stretch first; the sector-by-sector retry runs only when that read
  // fails.
  if (TryReadAt(volume, offset, count, buffer)) return;
  // A stretch past the end of the source is treated as an error, not as bad sectors.
  if (!volume.Stream || offset > volume.Stream->Size() || count > volume.Stream->Size() - offset)
    throw TVantrelError(fmt::sprintf("Cannot read %s at volume byte offset %llu: it lies beyond the end of the source",
                                     inode, static_cast<unsigned long long>(offset)),
                        ekNotOnSource);
  buffer.resize(static_cast<size_t>(count));
  const uint64_t sector = volume.BytesPerSector >= 512 ? static_cast<uint64_t>(volume.BytesPerSector) : 512;
  for (uint64_t at = offset; at < offset + count;) {
    // Pieces end on sector boundaries. Example: with 512-byte sectors, offset 1000 and count 2000
    // split into [1000,1024), [1024,1536), [1536,2048), [2048,2560) and [2560,3000).
    const uint64_t next = std::min(offset + count, (at / sector + 1) * sector);
    uint8_t* into = buffer.data() + (at - offset);
    if (!volume.Stream->ReadUncachedAt(at, into, static_cast<size_t>(next - at))) {
      std::fill(into, into + (next - at), uint8_t{0});
      const uint64_t inFile = fileOffset + (at - offset);
      // Adjacent failed pieces merge. Failures at file bytes 1024–1536 and 1536–2048 become one
      // range of 1024 bytes.
      if (!unreadable.empty() && unreadable.back().Offset + unreadable.back().Length == inFile)
        unreadable.back().Length += next - at;
      else
        unreadable.push_back({inFile, next - at});
    }
    at = next;
  }
}

void SendNonResident(TNtfsVolume& volume, const std::vector<TNtfsAttribute>& extents, const std::string& inode,
                     const std::function<void(const uint8_t*, size_t)>& sink,
                     std::vector<TUnreadableRange>& unreadable) {
  const TNtfsAttribute& first = extents.front();
  // Sizes come only from the first extent, so it must carry a non-resident header and start at VCN
  // 0.
  if (!first.HasNonResidentHeader() || first.LowestVcn() != 0)
    throw TVantrelError(fmt::sprintf("The first extent of %s's data is missing", inode), ekDamagedFileSystem);
  if (first.IsCompressed())
    throw TVantrelError(fmt::sprintf("%s is compressed; compressed files are not read on this volume", inode),
                        std::make_error_code(std::errc::not_supported));
  const uint64_t size = first.DataSize();
  const uint64_t initialized = std::min(size, first.InitializedSize());
  std::vector<TNtfsMftRun> runs;
  for (const TNtfsAttribute& extent : extents)
    for (const TNtfsMftRun& run : extent.Runs())
      if (run.Clusters > 0) runs.push_back(run);
  SortRunsByVcn(runs);

  const uint64_t clusterSize = static_cast<uint64_t>(volume.ClusterSize);
  uint64_t position = 0;
  std::vector<uint8_t> buffer;
  for (const TNtfsMftRun& run : runs) {
    if (position >= size) break;
    // Each run must begin exactly at the current byte position. The Vcn <= size / clusterSize
    // bound keeps the multiplication from overflowing.
    if (run.Vcn < 0 || static_cast<uint64_t>(run.Vcn) > size / clusterSize ||
        static_cast<uint64_t>(run.Vcn) * clusterSize != position)
      throw TVantrelError(
          fmt::sprintf("The run list of %s has a gap at byte %llu", inode, static_cast<unsigned long long>(position)),
          ekDamagedFileSystem);
    const uint64_t left = size - position;
    const uint64_t clusters = static_cast<uint64_t>(run.Clusters);
    // The last run is trimmed to the bytes left. Example: size 10000, cluster 4096, position 8192
    // and a 2-cluster run give runBytes 1808.
    const uint64_t runBytes = clusters >= (left + clusterSize - 1) / clusterSize ? left : clusters * clusterSize;
    const bool hole = run.Lcn == 0;
    // With a known cluster count, a run must start and end inside the volume. The subtraction form
    // avoids overflow.
    if (!hole && (run.Lcn < 0 || (volume.ClusterCount > 0 && (run.Lcn >= volume.ClusterCount ||
                                                               run.Clusters > volume.ClusterCount - run.Lcn))))
      throw TVantrelError(fmt::sprintf("A run of %s lies outside the volume", inode), ekDamagedFileSystem);
    for (uint64_t done = 0; done < runBytes;) {
      const uint64_t part = std::min(runBytes - done, kReadPiece);
      const uint64_t at = position + done;
      if (hole || at >= initialized) {
        SendZeros(part, sink);
      } else {
        // A piece that crosses the initialized size is read up to it and then padded. Example:
        // initialized 5000, at 4096 and part 4096 read 904 bytes and send 3192 zeros.
        const uint64_t real = std::min(part, initialized - at);
        const uint64_t offset = static_cast<uint64_t>(run.Lcn) * clusterSize + done;
        ReadOnPastBadSectors(volume, offset, real, at, buffer, unreadable, inode);
        sink(buffer.data(), buffer.size());
        SendZeros(part - real, sink);
      }
      done += part;
    }
    position += runBytes;
  }
  // Runs that stop short of the data size throw, after the bytes before that point were already
  // sent.
  if (position < size)
    throw TVantrelError(fmt::sprintf("The runs of %s end at byte %llu of %llu", inode,
                                     static_cast<unsigned long long>(position), static_cast<unsigned long long>(size)),
                        ekDamagedFileSystem);
}

// Hands over the content of the attribute `address` names among the records; returns the stretches
// of it the source could not read (handed over as zeros).
std::vector<TUnreadableRange> SendContent(TNtfsVolume& volume, const std::vector<TBytes>& records,
                                          const TContentAddress& address, const std::string& inode,
                                          const std::function<void(const uint8_t*, size_t)>& sink) {
  const std::vector<TNtfsAttribute> extents = FindContentAttribute(records, address);
  if (extents.empty()) throw TVantrelError(fmt::sprintf("%s has no such attribute", inode), ekBadAddress);
  std::vector<TUnreadableRange> unreadable;
  if (!extents.front().Resident) {
    SendNonResident(volume, extents, inode, sink, unreadable);
    return unreadable;
  }
  const TBytes value = extents.front().Value();
  // An empty value while the header states a nonzero length means the value lies past the record's
  // end.
  if (value.empty() && extents.front().ValueLength() != 0)
    throw TVantrelError(fmt::sprintf("The resident data of %s passes the end of its record", inode),
                        ekDamagedFileSystem);
  // A zero-length resident value sends nothing and returns no unreadable ranges.
  if (!value.empty()) sink(value.data(), value.size());
  return unreadable;
}

}  // namespace

std::vector<TUnreadableRange> ReadNtfsFileContent(TNtfsVolume& volume, const std::string& inode,
                                                  const std::function<void(const uint8_t* data, size_t size)>& sink) {
  const TContentAddress address = ParseAddress(inode);
  // Record numbers at or above the MFT's record count are rejected before any read.
  if (address.Record >= volume.MftRecordCount)
    throw TVantrelError(fmt::sprintf("Metadata address out of range for image: %s", inode), ekBadAddress);
  std::vector<uint8_t> base;
  if (!ReadMftRecord(volume, address.Record, base) || !HasFileSignature(base))
    throw TVantrelError(fmt::sprintf("Cannot read MFT record %llu", static_cast<unsigned long long>(address.Record)),
                        ekDamagedFileSystem);
  const std::vector<std::vector<uint8_t>> extensions = ReadExtensionRecords(volume, address.Record, base);
  // The base record goes first, as FindContentAttribute reads the folder flag from the first
  // record.
  std::vector<TBytes> records = {TBytes(base)};
  for (const auto& extension : extensions) records.emplace_back(extension);
  return SendContent(volume, records, address, inode, sink);
}

std::vector<TUnreadableRange> ReadNtfsRecordsContent(TNtfsVolume& volume, const std::vector<TBytes>& records,
                                                     const std::string& label,
                                                     const std::function<void(const uint8_t* data, size_t size)>& sink) {
  if (records.empty()) throw TVantrelError(fmt::sprintf("%s has no record", label), ekDamagedFileSystem);
  // A default address selects the unnamed $DATA, or the index root for a folder.
  return SendContent(volume, records, TContentAddress{}, label, sink);
}

}  // namespace vantrel

