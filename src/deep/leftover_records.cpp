#include "deep/leftover_records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "ntfs/attribute_walk.h"
#include "ntfs/cleanup_filter.h"
#include "ntfs/file_time.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "scan/masks.h"

namespace vantrel {

using namespace ntfs;

namespace {

// FILE record header fields beyond those the MFT walk reads.
constexpr int kRecordUsedSize = 0x18;       // 32-bit
constexpr int kRecordAllocatedSize = 0x1C;  // 32-bit
constexpr int kRecordNumberField = 0x2C;    // 32-bit (NTFS 3.1)
constexpr int kRecordHeaderMinimum = 0x30;
constexpr uint32_t kRecordUsaMinimumOffset = 0x28;
constexpr uint32_t kStride = 512;
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 4096;

// The strict form of the fixup: every stride must end with the update sequence number, since a
// record found by its signature alone is only trusted when its sectors belong together.
bool StridesMatch(TBytes record, uint32_t recordSize) {
  const uint32_t usaOffset = ReadLE16(record, kRecordUsaOffset);
  const uint32_t usaCount = ReadLE16(record, kRecordUsaCount);
  if (usaCount != recordSize / kStride + 1 || usaOffset < kRecordUsaMinimumOffset || (usaOffset & 1) != 0 ||
      usaOffset + 2 * usaCount > ReadLE16(record, kRecordFirstAttribute))
    return false;
  const uint16_t number = ReadLE16(record, usaOffset);
  for (uint32_t i = 1; i < usaCount; ++i)
    if (ReadLE16(record, int64_t{i} * kStride - 2) != number) return false;
  return true;
}

}  // namespace

bool ParseLeftoverRecord(TBytes bytes, std::vector<uint8_t>& scratch, TParsedRecord& out) {
  if (bytes.size() < kMinRecordSize || std::memcmp(bytes.data(), "FILE", 4) != 0) return false;
  const uint32_t recordSize = ReadLE32(bytes, kRecordAllocatedSize);
  if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || !std::has_single_bit(recordSize) ||
      recordSize > bytes.size())
    return false;
  const TBytes raw = bytes.first(recordSize);
  const uint32_t used = ReadLE32(raw, kRecordUsedSize);
  const uint32_t firstAttribute = ReadLE16(raw, kRecordFirstAttribute);
  if (used > recordSize || used < kRecordHeaderMinimum || firstAttribute < kRecordHeaderMinimum ||
      firstAttribute >= used || ReadLE64(raw, kRecordBaseReference) != 0 || !StridesMatch(raw, recordSize))
    return false;
  scratch.assign(raw.begin(), raw.end());
  if (!ApplyFixup(scratch, kUpdateSequenceStride)) return false;
  const TBytes record(scratch);

  const uint16_t flags = ReadLE16(record, kRecordFlags);
  out = {};
  out.RecordSize = recordSize;
  out.RecordNumber = ReadLE32(record, kRecordNumberField);
  out.Sequence = RecordSequence(record);
  out.InUse = (flags & kRecordFlagInUse) != 0;
  out.IsDir = (flags & kRecordFlagDirectory) != 0;
  TNtfsAttribute list;
  out.HasAttributeList = FindAttributeList(record, list);
  TFileNameRef name;
  if (!FindFileName(record, name)) return false;
  out.Parent = name.Parent;
  out.ParentSequence = name.ParentSequence;
  AppendUtf16LeAsUtf8(out.Name, record.data() + name.NamePos, static_cast<size_t>(name.NameUnits));

  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  bool haveTimes = false;
  while (walk.Next(attr)) {
    if (attr.Type == kAttrStandardInformation && attr.Resident && !haveTimes) {
      const TBytes value = attr.Value();
      if (value.size() >= kStdInfoMinimumLength) {
        haveTimes = true;
        out.HasModDate = FileTimeToDateTime(ReadLE64(value, kStdInfoModificationTime), out.ModDate);
        if (!out.HasModDate) out.ModDate = {};
      }
      continue;
    }
    if (attr.Type != kAttrData || attr.NameLength != 0 || out.HasData) continue;
    if (attr.Resident) {
      out.HasData = true;
      out.Resident = true;
      out.Size = attr.Value().size();
    } else if (attr.HasNonResidentHeader() && attr.LowestVcn() == 0) {
      const uint64_t size = attr.DataSize();
      if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) continue;
      out.HasData = true;
      out.Size = static_cast<int64_t>(size);
      for (const TNtfsMftRun& run : attr.Runs())
        if (run.Clusters > 0) out.Runs.push_back(run);
      SortRunsByVcn(out.Runs);
    }
  }
  return true;
}

void TLeftoverRecordSearch::Look(uint64_t offset, TBytes bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "FILE", 4) != 0) return;
  if (!ParseLeftoverRecord(bytes, FScratch, FParsed)) return;
  const TParsedRecord& p = FParsed;
  // The stores are indexed with 32 bits; a source with more names than that keeps what fit.
  if (FNames.size() + p.Name.size() > std::numeric_limits<uint32_t>::max() ||
      FRuns.size() + p.Runs.size() > std::numeric_limits<uint32_t>::max() || p.Runs.size() > UINT16_MAX ||
      p.Name.size() > UINT16_MAX)
    return;
  TLeftoverRecord record;
  record.SourceOffset = offset;
  record.Parent = p.Parent;
  record.Size = p.Size;
  record.ModDate = p.ModDate;
  record.RecordNumber = static_cast<uint32_t>(p.RecordNumber);
  record.NameOffset = static_cast<uint32_t>(FNames.size());
  record.NameLength = static_cast<uint16_t>(p.Name.size());
  record.RunsOffset = static_cast<uint32_t>(FRuns.size());
  record.RunCount = static_cast<uint16_t>(p.Runs.size());
  record.Sequence = p.Sequence;
  record.ParentSequence = p.ParentSequence;
  record.InUse = p.InUse;
  record.IsDir = p.IsDir;
  record.Resident = p.Resident;
  record.HasData = p.HasData;
  record.HasModDate = p.HasModDate;
  FNames += p.Name;
  FRuns.insert(FRuns.end(), p.Runs.begin(), p.Runs.end());
  FRecords.push_back(record);
}

std::vector<TFoundFile> TLeftoverRecordSearch::Results(const TLeftoverVolume& volume,
                                                       const std::vector<std::string>& masks, bool cleanupOn,
                                                       TLeftoverCounts& counts) const {
  // The volume's records outside its current MFT, the first of each number.
  std::unordered_map<uint32_t, size_t> byNumber;
  std::vector<size_t> mine;
  for (size_t i = 0; i < FRecords.size(); ++i) {
    const TLeftoverRecord& record = FRecords[i];
    if (record.SourceOffset < volume.Offset || record.SourceOffset - volume.Offset >= volume.Length) continue;
    const uint64_t at = record.SourceOffset - volume.Offset;
    const bool current = std::any_of(volume.CurrentMft.begin(), volume.CurrentMft.end(),
                                     [at](const auto& range) { return at >= range.first && at < range.second; });
    if (current) continue;
    ++counts.Found;
    if (!byNumber.emplace(record.RecordNumber, i).second) {
      ++counts.Duplicates;
      continue;
    }
    mine.push_back(i);
  }

  TNtfsNodeMap nodes;
  for (size_t i : mine) {
    const TLeftoverRecord& r = FRecords[i];
    nodes.Put(r.RecordNumber, r.Parent, NameOf(r), r.IsDir, r.Sequence, r.ParentSequence, r.InUse);
  }

  std::vector<TFoundFile> results;
  std::vector<uint64_t> chain;
  std::vector<std::string_view> names;
  for (size_t i : mine) {
    const TLeftoverRecord& r = FRecords[i];
    if (r.IsDir || r.RecordNumber < kRecordFirstUser || !r.HasData) continue;
    const std::string_view name = NameOf(r);
    if (!MatchesAnyMask(name, masks)) {
      ++counts.MaskRejected;
      continue;
    }
    // The folders above the record, as far as found records lead.
    chain.clear();
    names.clear();
    size_t pathBytes = 0;
    uint64_t parent = r.Parent;
    uint16_t parentSequence = r.ParentSequence;
    bool reachedRoot = false;
    TNtfsNodeView node;
    while (true) {
      if (parent == kRecordRoot) {
        reachedRoot = true;
        break;
      }
      // A chain deeper or longer than real paths are is damage: it ends there, as if its parent were
      // unknown, so that no record costs more than a path's worth of work.
      if (chain.size() >= kMaxPathDepth || pathBytes > kMaxPathBytes ||
          std::find(chain.begin(), chain.end(), parent) != chain.end() || !nodes.Find(parent, node) || !node.IsDir ||
          !IsReferencedRecord(node, parentSequence))
        break;
      chain.push_back(parent);
      names.push_back(node.Name);
      pathBytes += node.Name.size() + 1;
      parentSequence = node.ParentSequence;
      parent = node.Parent;
    }
    std::string oldPath;
    oldPath.reserve(pathBytes + name.size());
    for (auto folder = names.rbegin(); folder != names.rend(); ++folder) {
      oldPath += *folder;
      oldPath += '/';
    }
    oldPath += name;
    if (reachedRoot && oldPath.starts_with(kExtendFolder)) continue;
    std::string fullPath = volume.PathPrefix + std::string(kLeftoverFolder);
    fullPath += reachedRoot ? oldPath : fmt::format("{}/{}/{}", kLostFilesFolder, parent, oldPath);
    if (cleanupOn && (IsNoiseName(name, r.Size) || IsNoisePath(oldPath, r.Size))) {
      ++counts.NoiseRejected;
      continue;
    }
    TNtfsCondition condition;
    if (r.Resident)
      condition.Kind = r.Size > 0 ? TConditionKind::ExcellentResident : TConditionKind::Empty;
    else if (r.Size <= 0)
      condition.Kind = TConditionKind::Empty;
    else if (volume.Bitmap && volume.Bitmap->Loaded)
      condition = AssessRunCondition(std::span<const TNtfsMftRun>(FRuns.data() + r.RunsOffset, r.RunCount), *volume.Bitmap);

    TFoundFile file;
    file.Inode = std::to_string((r.SourceOffset - volume.Offset) / kStride);
    file.FullPath = std::move(fullPath);
    file.IsDeleted = true;
    file.FileType = "-/rrwxrwxrwx";
    file.SizeBytes = r.Size;
    file.HasModDate = r.HasModDate;
    file.ModDateUtc = r.HasModDate ? r.ModDate : TTimestamp{};
    file.DamageText = condition.Text();
    file.DamageScore = condition.Score();
    file.FoundBy = TFoundBy::LeftoverRecord;
    file.Volume = volume.VolumeIndex;
    results.push_back(std::move(file));
    ++counts.Files;
  }
  return results;
}

bool ReadLeftoverRecord(const std::function<bool(uint64_t offset, void* buffer, size_t count)>& readAt,
                        uint64_t offset, std::vector<uint8_t>& record) {
  std::vector<uint8_t> raw(kMaxRecordSize);
  if (!readAt(offset, raw.data(), kMinRecordSize)) return false;
  const uint32_t size = ReadLE32(raw, kRecordAllocatedSize);
  if (size > kMinRecordSize && size <= kMaxRecordSize && !readAt(offset, raw.data(), size)) return false;
  TParsedRecord parsed;
  return ParseLeftoverRecord(raw, record, parsed);
}

}  // namespace vantrel
