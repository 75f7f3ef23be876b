/*
 * Finds NTFS MFT records that lie outside any volume's current MFT during one pass over the
 * source, checks them strictly and turns their files into recoverable results. Look is given each
 * 512-byte boundary. It parses candidates with ParseLeftoverRecord and packs each into a small
 * TLeftoverRecord whose name, runs and attribute list sit in shared stores. Results then takes one
 * volume, keeps the first record of each number found in its window outside the current MFT, and
 * joins base records to their extension records through Merge and ListEntries. It climbs parents
 * through a node map to rebuild paths. LeftoverInode, ParseLeftoverInode and ReadLeftoverRecords
 * let recovery find the same records again and recheck them.
 */
#include "deep/leftover_records.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "ntfs/attribute_walk.h"
#include "ntfs/cleanup_filter.h"
#include "ntfs/file_time.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "scan/masks.h"
#include "scan/scan_source.h"
#include "scan/text.h"

namespace vantrel {

using namespace ntfs;

namespace {

// FILE record header fields beyond those the MFT walk reads.
constexpr int kRecordUsedSize = 0x18;       // 32-bit
constexpr int kRecordAllocatedSize = 0x1C;  // 32-bit
constexpr int kRecordNumberField = 0x2C;    // 32-bit (NTFS 3.1)
constexpr int kRecordHeaderMinimum = 0x30;
constexpr uint32_t kRecordUsaMinimumOffset = 0x28;
// The step of the strict fixup check, and the unit in which record positions are written into
// inodes.
constexpr uint32_t kStride = 512;
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 4096;
// An attribute list is read up to this size, and this many of its entries are followed: far more
// than a real file's, few enough that a crafted one costs little.
constexpr uint64_t kMaxListBytes = uint64_t{1} << 20;
constexpr size_t kMaxListEntries = 8192;

// The strict form of the fixup: every stride must end with the update sequence number, since a
// record found by its signature alone is only trusted when its sectors belong together.
bool StridesMatch(TBytes record, uint32_t recordSize) {
  // The array holds the sequence number plus one saved pair per stride, so a 1024-byte record
  // needs 1024/512+1 = 3 entries. It must start after the header, be even-aligned and end before
  // the first attribute.
  const uint32_t usaOffset = ReadLE16(record, kRecordUsaOffset);
  const uint32_t usaCount = ReadLE16(record, kRecordUsaCount);
  if (usaCount != recordSize / kStride + 1 || usaOffset < kRecordUsaMinimumOffset || (usaOffset & 1) != 0 ||
      usaOffset + 2 * usaCount > ReadLE16(record, kRecordFirstAttribute))
    return false;
  const uint16_t number = ReadLE16(record, usaOffset);
  // Stride i ends at byte i*512-2, so a 1024-byte record has offsets 510 and 1022 checked against
  // the number at usaOffset.
  for (uint32_t i = 1; i < usaCount; ++i)
    if (ReadLE16(record, int64_t{i} * kStride - 2) != number) return false;
  return true;
}

// Whether the runs, in VCN order, map every cluster of `size` bytes once, from VCN 0 on without a
// gap. Unknown cluster size: nothing to tell, taken as whole.
bool RunsCoverData(std::span<const TNtfsMftRun> runs, int64_t size, uint32_t clusterSize) {
  // Without a cluster size the clusters cannot be counted.
  if (clusterSize == 0) return true;
  // Rounds up: with 4096-byte clusters, a size of 5000 needs 1+1 = 2 clusters.
  const int64_t needed = size / clusterSize + (size % clusterSize != 0 ? 1 : 0);
  int64_t next = 0;
  for (const TNtfsMftRun& run : runs) {
    // Runs past the clusters needed are ignored, so allocation beyond the data size does not fail
    // the check.
    if (next >= needed) break;
    // A run that starts anywhere but the next unmapped VCN is a gap or an overlap. This relies on
    // the runs being sorted by VCN.
    if (run.Vcn != next) return false;
    next = WrapAdd(next, run.Clusters);
  }
  return next >= needed;
}

}  // namespace

bool ParseLeftoverRecord(TBytes bytes, std::vector<uint8_t>& scratch, TParsedRecord& out) {
  // At least 512 bytes must be present before any header field is read.
  if (bytes.size() < kMinRecordSize || std::memcmp(bytes.data(), "FILE", 4) != 0) return false;
  const uint32_t recordSize = ReadLE32(bytes, kRecordAllocatedSize);
  // The allocated size must be a power of two from 512 to 4096, so 512, 1024, 2048 or 4096, and it
  // must fit in what was given.
  if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || !std::has_single_bit(recordSize) ||
      recordSize > bytes.size())
    return false;
  const TBytes raw = bytes.first(recordSize);
  const uint32_t used = ReadLE32(raw, kRecordUsedSize);
  const uint32_t firstAttribute = ReadLE16(raw, kRecordFirstAttribute);
  // The used size must lie between the header minimum and the record size, and the first attribute
  // must start inside the used part.
  if (used > recordSize || used < kRecordHeaderMinimum || firstAttribute < kRecordHeaderMinimum ||
      firstAttribute >= used || !StridesMatch(raw, recordSize))
    return false;
  // The fixup rewrites stride ends, so it is applied to a copy in `scratch` and `bytes` is never
  // written.
  scratch.assign(raw.begin(), raw.end());
  if (!ApplyFixup(scratch, kUpdateSequenceStride)) return false;
  // `record` views `scratch`, which must not change while the walk below uses it.
  const TBytes record(scratch);

  const uint16_t flags = ReadLE16(record, kRecordFlags);
  const uint64_t baseReference = ReadLE64(record, kRecordBaseReference);
  out = {};
  out.RecordSize = recordSize;
  out.RecordNumber = ReadLE32(record, kRecordNumberField);
  out.Sequence = RecordSequence(record);
  out.InUse = (flags & kRecordFlagInUse) != 0;
  out.IsDir = (flags & kRecordFlagDirectory) != 0;
  // A nonzero base reference is what marks an extension record.
  out.IsExtension = baseReference != 0;
  out.BaseRecord = RecordNumberOfRef(baseReference);
  out.BaseSequence = SequenceOfRef(baseReference);
  TNtfsAttribute list;
  // Only base records are searched for an attribute list.
  out.HasAttributeList = !out.IsExtension && FindAttributeList(record, list);
  if (out.HasAttributeList) {
    if (list.Resident) {
      out.ListResident = true;
      // A resident list is parsed now. A nonresident one keeps only its size and runs, because
      // reading it needs a volume reader, which ListEntries receives later.
      out.ListEntries = ParseAttributeList(list.Value());
    } else if (list.HasNonResidentHeader()) {
      out.ListSize = list.DataSize();
      for (const TNtfsMftRun& run : list.Runs())
        if (run.Clusters > 0) out.ListRuns.push_back(run);
    }
  }
  TFileNameRef name;
  out.HasName = FindFileName(record, name);
  // An extension record may be nameless. A base record needs a name or a list that could lead to
  // one.
  if (!out.HasName && !out.IsExtension && !out.HasAttributeList) return false;
  if (out.HasName) {
    out.NameSpace = static_cast<uint8_t>(name.Namespace);
    out.Parent = name.Parent;
    out.ParentSequence = name.ParentSequence;
    AppendUtf16Le(out.Name, name.NameBytes(record));
  }

  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  bool haveTimes = false;
  while (walk.Next(attr)) {
    // Only the first resident standard information of sufficient length supplies the time.
    if (attr.Type == kAttrStandardInformation && attr.Resident && !haveTimes) {
      const TBytes value = attr.Value();
      if (value.size() >= kStdInfoMinimumLength) {
        haveTimes = true;
        out.HasModDate = FileTimeToDateTime(ReadLE64(value, kStdInfoModificationTime), out.ModDate);
        // A time that does not convert is cleared rather than kept partial.
        if (!out.HasModDate) out.ModDate = {};
      }
      continue;
    }
    // Only the unnamed data stream counts; named streams and every other attribute are passed
    // over.
    if (attr.Type != kAttrData || attr.NameLength != 0) continue;
    if (attr.Resident) {
      // The first unnamed data attribute found decides size and residence.
      if (out.HasData) continue;
      out.HasData = true;
      out.Resident = true;
      out.Size = attr.Value().size();
    } else if (attr.HasNonResidentHeader()) {
      // Only the extent starting at VCN 0 carries the stream's size. Later extents add runs only.
      // A VCN-0 extent that is skipped (data already set, or a size too large for int64) adds no
      // runs either.
      if (attr.LowestVcn() == 0) {
        const uint64_t size = attr.DataSize();
        if (out.HasData || size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) continue;
        out.HasData = true;
        out.Size = static_cast<int64_t>(size);
      }
      for (const TNtfsMftRun& run : attr.Runs())
        if (run.Clusters > 0) out.Runs.push_back(run);
    }
  }
  // Extents may come in any order within the record, so runs are put in VCN order for the coverage
  // check and the merge.
  SortRunsByVcn(out.Runs);
  return true;
}

void TLeftoverRecordSearch::Look(uint64_t offset, TBytes bytes) {
  // A cheap signature test comes first, since Look runs at every boundary.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "FILE", 4) != 0) return;
  // FScratch and FParsed are reused from call to call to spare allocations.
  if (!ParseLeftoverRecord(bytes, FScratch, FParsed)) return;
  const TParsedRecord& p = FParsed;
  // The stores are indexed with 32 bits; a source with more names than that keeps what fit.
  if (FNames.size() + p.Name.size() > std::numeric_limits<uint32_t>::max() ||
      FRuns.size() + p.Runs.size() > std::numeric_limits<uint32_t>::max() || p.Runs.size() > UINT16_MAX ||
      p.Name.size() > UINT16_MAX || p.BaseRecord > std::numeric_limits<uint32_t>::max() ||
      FLists.size() >= TLeftoverRecord::kNoList)
    return;
  TLeftoverRecord record;
  record.SourceOffset = offset;
  record.Parent = p.Parent;
  record.Size = p.Size;
  record.ModDate = p.ModDate;
  record.RecordNumber = static_cast<uint32_t>(p.RecordNumber);
  // The name and runs are appended to the shared stores below, so their offsets are the stores'
  // sizes before the appends.
  record.NameOffset = static_cast<uint32_t>(FNames.size());
  record.NameLength = static_cast<uint16_t>(p.Name.size());
  record.RunsOffset = static_cast<uint32_t>(FRuns.size());
  record.RunCount = static_cast<uint16_t>(p.Runs.size());
  record.BaseRecord = static_cast<uint32_t>(p.BaseRecord);
  record.Sequence = p.Sequence;
  record.ParentSequence = p.ParentSequence;
  record.BaseSequence = p.BaseSequence;
  record.NameSpace = p.NameSpace;
  record.InUse = p.InUse;
  record.IsDir = p.IsDir;
  record.IsExtension = p.IsExtension;
  record.HasName = p.HasName;
  record.Resident = p.Resident;
  record.HasData = p.HasData;
  record.HasModDate = p.HasModDate;
  // The list's index is its place in FLists. The check above keeps that index below kNoList, which
  // marks records without a list.
  if (p.HasAttributeList) {
    record.List = static_cast<uint32_t>(FLists.size());
    FLists.push_back({p.ListResident, p.ListEntries, p.ListRuns, p.ListSize});
  }
  FNames += p.Name;
  FRuns.insert(FRuns.end(), p.Runs.begin(), p.Runs.end());
  FRecords.push_back(record);
}

// A base record with what its extension records add: the record giving the name, the size, the
// runs of every extent, and the extension records used.
struct TLeftoverRecordSearch::TMerged {
  size_t NameRecord = SIZE_MAX;
  int64_t Size = 0;
  bool HasData = false;
  bool Resident = false;
  bool PartMissing = false;
  std::vector<size_t> Extensions;
  std::vector<TNtfsMftRun> Runs;
};

bool TLeftoverRecordSearch::ListEntries(const TList& list, const TLeftoverVolume& volume,
                                        std::vector<TAttributeListEntry>& out) const {
  // A resident list was parsed when the record was found.
  if (list.Resident) {
    out = list.Entries;
    return true;
  }
  const uint64_t clusterSize = volume.ClusterSize;
  // With no reader or cluster size, an empty list or one over 1 MiB, the entries stay unknown.
  // Merge then takes every extension naming the base with its sequence.
  if (!volume.ReadAt || clusterSize == 0 || list.Size == 0 || list.Size > kMaxListBytes) return false;
  std::vector<uint8_t> value(static_cast<size_t>(list.Size));
  uint64_t filled = 0;
  for (const TNtfsMftRun& run : list.Runs) {
    if (filled >= list.Size) break;
    // An LCN of zero or less, or one past the volume's cluster count, makes the whole list
    // unreadable.
    if (run.Lcn <= 0 || static_cast<uint64_t>(run.Lcn) > volume.Length / clusterSize) return false;
    const uint64_t at = static_cast<uint64_t>(run.Lcn) * clusterSize;
    // The last run may reach past the list's end: with a size of 6000, 4096-byte clusters and a
    // 2-cluster run, only min(6000, 8192) = 6000 bytes are read.
    const uint64_t count = std::min(list.Size - filled, static_cast<uint64_t>(run.Clusters) * clusterSize);
    if (count > volume.Length - at || !volume.ReadAt(at, value.data() + filled, static_cast<size_t>(count)))
      return false;
    filled += count;
  }
  // Runs that end before the list's size leave it unknown.
  if (filled < list.Size) return false;
  out = ParseAttributeList(value);
  return true;
}

TLeftoverRecordSearch::TMerged TLeftoverRecordSearch::Merge(size_t baseIndex, std::span<const size_t> candidates,
                                                            const TLeftoverVolume& volume) const {
  const TLeftoverRecord& base = FRecords[baseIndex];
  TMerged merged;
  // SIZE_MAX stands for no name chosen yet.
  merged.NameRecord = base.HasName ? baseIndex : SIZE_MAX;
  merged.Size = base.Size;
  merged.HasData = base.HasData;
  merged.Resident = base.Resident;
  const std::span<const TNtfsMftRun> baseRuns = RunsOf(base);
  merged.Runs.assign(baseRuns.begin(), baseRuns.end());
  // Without a list there are no extension records to join.
  if (base.List == TLeftoverRecord::kNoList) return merged;

  // The extension records that name this base (number and sequence); with its list known, only
  // those the list names with their own sequence, and any it names that were not found is missing.
  std::vector<TAttributeListEntry> entries;
  const bool listKnown = ListEntries(FLists[base.List], volume, entries);
  if (entries.size() > kMaxListEntries) entries.resize(kMaxListEntries);
  // The record number goes above the low 16 bits and the sequence into them, so one number with
  // two sequences gives two keys.
  const auto key = [](uint64_t record, uint16_t sequence) { return record << 16 | sequence; };
  std::unordered_set<uint64_t> listed;
  // Entries naming the base itself describe attributes already in it.
  for (const TAttributeListEntry& entry : entries)
    if (entry.Record != base.RecordNumber) listed.insert(key(entry.Record, entry.Sequence));
  std::vector<size_t> chosen;
  std::unordered_set<uint64_t> found;
  for (size_t index : candidates) {
    const TLeftoverRecord& extension = FRecords[index];
    const uint64_t at = key(extension.RecordNumber, extension.Sequence);
    // An extension must give the base's sequence. When the list is known, it must also be one the
    // list names with that sequence.
    if (extension.BaseSequence != base.Sequence || (listKnown && listed.count(at) == 0)) continue;
    chosen.push_back(index);
    found.insert(at);
  }
  // With the list unknown, `listed` is empty and nothing counts as missing here.
  merged.PartMissing = std::any_of(listed.begin(), listed.end(), [&](uint64_t at) { return found.count(at) == 0; });

  // Extents in VCN order; one that reaches into what the base or an earlier extension maps
  // contradicts it, and cannot be trusted over it: it is left out and the file is damaged.
  const auto spanOf = [](std::span<const TNtfsMftRun> runs) {
    // The span runs from the lowest VCN to the furthest end of any run. The front run is the
    // lowest because runs were sorted when parsed.
    std::pair<int64_t, int64_t> span{runs.front().Vcn, runs.front().Vcn};
    for (const TNtfsMftRun& run : runs) span.second = std::max(span.second, WrapAdd(run.Vcn, run.Clusters));
    return span;
  };
  const auto firstVcn = [this](size_t i) {
    // Extensions without runs sort after all others.
    return FRecords[i].RunCount > 0 ? RunsOf(FRecords[i]).front().Vcn : std::numeric_limits<int64_t>::max();
  };
  // The stable sort keeps scan order among extensions with the same first VCN.
  std::stable_sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) { return firstVcn(a) < firstVcn(b); });
  const std::optional<std::pair<int64_t, int64_t>> baseSpan =
      baseRuns.empty() ? std::nullopt : std::optional(spanOf(baseRuns));
  int64_t mappedEnd = std::numeric_limits<int64_t>::min();
  int bestNamespace = base.NameSpace;
  for (size_t index : chosen) {
    const TLeftoverRecord& extension = FRecords[index];
    const std::span<const TNtfsMftRun> runs = RunsOf(extension);
    if (!runs.empty()) {
      const auto [first, end] = spanOf(runs);
      // Example: if the base maps [0,10), an extension spanning [8,20) is dropped whole, taking
      // its size and name with it, and is not listed among the records used.
      if (first < mappedEnd || (baseSpan && first < baseSpan->second && baseSpan->first < end)) {
        merged.PartMissing = true;
        continue;
      }
      mappedEnd = std::max(mappedEnd, end);
      merged.Runs.insert(merged.Runs.end(), runs.begin(), runs.end());
    }
    // When the base has no data, the first extension with data gives the size and residence.
    if (extension.HasData && !merged.HasData) {
      merged.HasData = true;
      merged.Size = extension.Size;
      merged.Resident = extension.Resident;
    }
    // An empty view stands for "no name yet", for IsBetterFileName to compare against.
    if (extension.HasName &&
        IsBetterFileName(merged.NameRecord == SIZE_MAX ? std::string_view() : NameOf(FRecords[merged.NameRecord]),
                         bestNamespace, NameOf(extension), extension.NameSpace)) {
      merged.NameRecord = index;
      bestNamespace = extension.NameSpace;
    }
    merged.Extensions.push_back(index);
  }
  SortRunsByVcn(merged.Runs);
  return merged;
}

std::vector<TFoundFile> TLeftoverRecordSearch::Results(const TLeftoverVolume& volume,
                                                       const std::vector<std::string>& masks, bool cleanupOn,
                                                       TLeftoverCounts& counts) const {
  // The volume's records outside its current MFT, the first of each number.
  std::unordered_map<uint32_t, size_t> byNumber;
  std::vector<size_t> mine;
  std::vector<std::pair<uint32_t, size_t>> extensionsByBase;
  for (size_t i = 0; i < FRecords.size(); ++i) {
    const TLeftoverRecord& record = FRecords[i];
    // Records outside this volume's window belong to another volume or none.
    if (record.SourceOffset < volume.Offset || record.SourceOffset - volume.Offset >= volume.Length) continue;
    const uint64_t at = record.SourceOffset - volume.Offset;
    // A record inside the current MFT is a live record, not a leftover one.
    const bool current = std::any_of(volume.CurrentMft.begin(), volume.CurrentMft.end(),
                                     [at](const auto& range) { return at >= range.first && at < range.second; });
    if (current) continue;
    ++counts.Found;
    // Only the first record of each number is used. Later ones, extensions too, are counted and
    // skipped.
    if (!byNumber.emplace(record.RecordNumber, i).second) {
      ++counts.Duplicates;
      continue;
    }
    if (record.IsExtension) {
      ++counts.Extensions;
      extensionsByBase.emplace_back(record.BaseRecord, i);
    } else {
      mine.push_back(i);
    }
  }
  // Sorting by base number lets equal_range find a base's extensions. The comparator only looks at
  // the number, so the zero index in the probe does not matter.
  std::sort(extensionsByBase.begin(), extensionsByBase.end());

  // Records with an attribute list are joined to their extension records first: a folder's name
  // may lie in one, and the paths need it.
  std::unordered_map<size_t, TMerged> joined;
  std::vector<size_t> candidates;
  for (size_t i : mine) {
    const TLeftoverRecord& r = FRecords[i];
    if (r.List == TLeftoverRecord::kNoList) continue;
    const auto range =
        std::equal_range(extensionsByBase.begin(), extensionsByBase.end(), std::pair(r.RecordNumber, size_t{0}),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    candidates.clear();
    for (auto it = range.first; it != range.second; ++it) candidates.push_back(it->second);
    // Only records with an attribute list are merged; the rest are used as found.
    joined.emplace(i, Merge(i, candidates, volume));
  }
  // A merged record takes the name its merge chose; any other record uses its own name, if it has
  // one.
  const auto nameRecordOf = [&](size_t i) -> const TLeftoverRecord* {
    const auto found = joined.find(i);
    const size_t at = found == joined.end() ? (FRecords[i].HasName ? i : SIZE_MAX) : found->second.NameRecord;
    return at == SIZE_MAX ? nullptr : &FRecords[at];
  };

  TNtfsNodeMap nodes;
  for (size_t i : mine) {
    const TLeftoverRecord& r = FRecords[i];
    const TLeftoverRecord* named = nameRecordOf(i);
    if (named == nullptr) continue;
    // Every named base record is put in the node map, files too. The climb below only follows
    // nodes that are folders.
    nodes.Put(r.RecordNumber, named->Parent, NameOf(*named), r.IsDir, r.Sequence, named->ParentSequence, r.InUse);
  }

  std::vector<TFoundFile> results;
  std::vector<uint64_t> chain;
  std::vector<std::string_view> names;
  std::vector<uint64_t> sectors;
  for (size_t i : mine) {
    const TLeftoverRecord& r = FRecords[i];
    const auto merged = joined.find(i);
    const TMerged* m = merged == joined.end() ? nullptr : &merged->second;
    const TLeftoverRecord* named = nameRecordOf(i);
    // Folders, records below the first user record, nameless records and records without unnamed
    // data give no result.
    if (r.IsDir || r.RecordNumber < kRecordFirstUser || named == nullptr || !(m ? m->HasData : r.HasData)) continue;
    const std::string_view name = NameOf(*named);
    if (!MatchesAnyMask(name, masks)) {
      ++counts.MaskRejected;
      continue;
    }
    // The folders above the record, as far as found records lead.
    chain.clear();
    names.clear();
    size_t pathBytes = 0;
    uint64_t parent = named->Parent;
    uint16_t parentSequence = named->ParentSequence;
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
      // A parent already in `chain` is a loop and ends the climb above.
      chain.push_back(parent);
      names.push_back(node.Name);
      pathBytes += node.Name.size() + 1;
      parentSequence = node.ParentSequence;
      // Each step moves to the folder's own parent, with the sequence that folder recorded for it.
      parent = node.Parent;
    }
    std::string oldPath;
    oldPath.reserve(pathBytes + name.size());
    // Names were collected from the file upward, so they are joined in reverse to start from the
    // topmost folder.
    for (auto folder = names.rbegin(); folder != names.rend(); ++folder) {
      oldPath += *folder;
      oldPath += '/';
    }
    oldPath += name;
    // A path that reaches the root and starts with the extend folder is skipped.
    if (reachedRoot && oldPath.starts_with(kExtendFolder)) continue;
    std::string fullPath = volume.PathPrefix + std::string(kLeftoverFolder);
    // When the climb breaks, the file goes under the lost-files folder named by the last parent
    // number reached, such as "<kLostFilesFolder>/1234/a/b.txt".
    fullPath += reachedRoot ? oldPath : fmt::format("{}/{}/{}", kLostFilesFolder, parent, oldPath);
    const int64_t size = m ? m->Size : r.Size;
    if (cleanupOn && (IsNoiseName(name, size) || IsNoisePath(oldPath, size))) {
      ++counts.NoiseRejected;
      continue;
    }
    const bool resident = m ? m->Resident : r.Resident;
    const std::span<const TNtfsMftRun> runs = m ? std::span<const TNtfsMftRun>(m->Runs) : RunsOf(r);
    TNtfsCondition condition;
    // Without a loaded bitmap, nonresident data keeps the default condition.
    if (resident)
      condition.Kind = size > 0 ? TConditionKind::ExcellentResident : TConditionKind::Empty;
    else if (size <= 0)
      condition.Kind = TConditionKind::Empty;
    else if (volume.Bitmap && volume.Bitmap->Loaded)
      condition = AssessRunCondition(runs, *volume.Bitmap);
    // A missing or conflicting extension, or runs that leave part of the size unmapped, mark the
    // file damaged.
    const bool partMissing =
        (m && m->PartMissing) || (!resident && size > 0 && !RunsCoverData(runs, size, volume.ClusterSize));

    // Positions are volume-relative in 512-byte units: a record at volume byte 1048576 gives 2048.
    // The base comes first, then the extensions in merge order.
    sectors.assign(1, (r.SourceOffset - volume.Offset) / kStride);
    if (m)
      for (size_t e : m->Extensions) sectors.push_back((FRecords[e].SourceOffset - volume.Offset) / kStride);
    TFoundFile file;
    file.Inode = LeftoverInode(sectors);
    file.FullPath = std::move(fullPath);
    file.IsDeleted = true;
    file.FileType = "-/rrwxrwxrwx";
    file.SizeBytes = size;
    file.HasModDate = r.HasModDate;
    file.ModDateUtc = r.HasModDate ? r.ModDate : TTimestamp{};
    // A missing part overrides whatever the bitmap says of the runs.
    file.DamageText = partMissing ? std::string(kRecordPartMissingText) : condition.Text();
    file.DamageScore = partMissing ? kRecordPartMissingScore : condition.Score();
    file.FoundBy = TFoundBy::LeftoverRecord;
    file.Volume = volume.VolumeIndex;
    results.push_back(std::move(file));
    ++counts.Files;
    if (partMissing) ++counts.Incomplete;
  }
  return results;
}

// Sectors 2048 and 4100 give "2048,4100".
std::string LeftoverInode(std::span<const uint64_t> sectors) {
  std::string inode;
  for (uint64_t sector : sectors) {
    if (!inode.empty()) inode += ',';
    inode += std::to_string(sector);
  }
  return inode;
}

bool ParseLeftoverInode(std::string_view inode, std::vector<uint64_t>& sectors) {
  sectors.clear();
  while (true) {
    const size_t comma = inode.find(',');
    const std::string_view part = inode.substr(0, comma);
    uint64_t sector = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), sector);
    // Each part must be a full decimal number. Empty parts, as from a leading, trailing or doubled
    // comma, fail. The bound on a sector keeps sector*512 from overflowing. The count check allows
    // at most kMaxListEntries+1 sectors.
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || sector > UINT64_MAX / kStride ||
        sectors.size() > kMaxListEntries)
      return false;
    sectors.push_back(sector);
    if (comma == std::string_view::npos) return true;
    inode.remove_prefix(comma + 1);
  }
}

TVolumeReadAt WindowReadAt(TScanSource& window) {
  // The reader holds a reference, so `window` must stay alive while it is used.
  return [&window](uint64_t at, void* buffer, size_t count) { return window.ReadAt(at, buffer, count); };
}

bool ReadLeftoverRecords(const TVolumeReadAt& readAt, std::span<const uint64_t> sectors,
                         std::vector<std::vector<uint8_t>>& records) {
  records.clear();
  std::vector<uint8_t> raw(kMaxRecordSize);
  TParsedRecord parsed;
  TParsedRecord base;
  for (uint64_t sector : sectors) {
    if (sector > UINT64_MAX / kStride) return false;
    const uint64_t offset = sector * kStride;
    // The first 512 bytes are read to learn the record's size.
    if (!readAt(offset, raw.data(), kMinRecordSize)) return false;
    const uint32_t size = ReadLE32(raw, kRecordAllocatedSize);
    // A 512-byte record needs no second read. Sizes outside 512 to 4096 are rejected by the parse.
    if (size > kMinRecordSize && size <= kMaxRecordSize && !readAt(offset, raw.data(), size)) return false;
    std::vector<uint8_t> record;
    // Each record gets its own vector, which holds the record after its fixup.
    if (!ParseLeftoverRecord(raw, record, parsed)) return false;
    if (records.empty()) {
      // The first sector must hold a base record.
      if (parsed.IsExtension) return false;
      base = std::move(parsed);
    } else if (!parsed.IsExtension || parsed.BaseRecord != base.RecordNumber || parsed.BaseSequence != base.Sequence) {
      return false;
    }
    records.push_back(std::move(record));
  }
  // No sectors means nothing to recover.
  return !records.empty();
}

}  // namespace vantrel
