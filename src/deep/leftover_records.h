#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ntfs/attribute_walk.h"
#include "ntfs/condition.h"
#include "ntfs/run_list.h"
#include "scan/byte_reader.h"
#include "scan/date_time.h"
#include "scan/found_file.h"

namespace vantrel {

class TScanSource;

// What a leftover MFT record says of its file, parsed from the record's bytes alone.
struct TParsedRecord {
  uint32_t RecordSize = 0;
  uint64_t RecordNumber = 0;  // as the record states it
  uint16_t Sequence = 0;
  bool InUse = false;
  bool IsDir = false;
  bool IsExtension = false;       // holds attributes of the base record below
  uint64_t BaseRecord = 0;        // extension records: their base record's number and sequence
  uint16_t BaseSequence = 0;
  bool HasAttributeList = false;  // part of its attributes lie in extension records
  bool HasName = false;
  uint8_t NameSpace = 0;          // of the chosen name
  uint64_t Parent = 0;            // record number, from the same $FILE_NAME as the name
  uint16_t ParentSequence = 0;
  std::string Name;               // UTF-8; the best of the record's names (Win32 over DOS)
  int64_t Size = 0;               // of the unnamed $DATA
  bool Resident = false;          // the data lies in the record
  bool HasData = false;           // an unnamed $DATA whose first extent is in this record
  TTimestamp ModDate{};
  bool HasModDate = false;
  std::vector<TNtfsMftRun> Runs;  // of every extent of the unnamed $DATA in this record, by VCN
  // The $ATTRIBUTE_LIST: its entries when it lies in the record, else where its value lies.
  bool ListResident = false;
  std::vector<TAttributeListEntry> ListEntries;
  std::vector<TNtfsMftRun> ListRuns;
  uint64_t ListSize = 0;
};

// Checks one MFT record found outside any file system's view: the "FILE" signature, a record size
// (the allocated size field) of 512 to 4096 bytes within `bytes`, an update sequence array that fits
// and whose number ends every 512-byte stride, a used size within the record and a first
// attribute inside it. A base record needs a name unless its attribute list points elsewhere for
// one. Then parses its name, parent, times, size, runs and attribute list with the attribute walk
// every reader uses. Reads nothing past `bytes`; `scratch` holds the record after its fixup.
bool ParseLeftoverRecord(TBytes bytes, std::vector<uint8_t>& scratch, TParsedRecord& out);

// One found record, kept small: a scan may find millions.
struct TLeftoverRecord {
  static constexpr uint32_t kNoList = UINT32_MAX;

  uint64_t SourceOffset = 0;
  uint64_t Parent = 0;
  int64_t Size = 0;
  TTimestamp ModDate{};
  uint32_t RecordNumber = 0;
  uint32_t NameOffset = 0;  // into the search's name store
  uint32_t RunsOffset = 0;  // into the search's run store
  uint32_t BaseRecord = 0;  // extension records only
  uint32_t List = kNoList;  // into the search's attribute lists
  uint16_t NameLength = 0;
  uint16_t RunCount = 0;
  uint16_t Sequence = 0;
  uint16_t ParentSequence = 0;
  uint16_t BaseSequence = 0;
  uint8_t NameSpace = 0;
  bool InUse = false;
  bool IsDir = false;
  bool IsExtension = false;
  bool HasName = false;
  bool Resident = false;
  bool HasData = false;
  bool HasModDate = false;
};

// A volume the leftover records are matched to: its window, the clusters its current MFT occupies
// (volume-relative byte ranges), its bitmap for the condition, and the results' settings.
struct TLeftoverVolume {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint32_t ClusterSize = 0;
  uint16_t VolumeIndex = 0;  // TFoundFile::Volume of its results
  std::vector<std::pair<uint64_t, uint64_t>> CurrentMft;  // [begin, end) in bytes from the volume's start
  const TVolumeBitmap* Bitmap = nullptr;
  std::string PathPrefix;  // put before every path ("" or the volume's own folder)
  // Reads volume bytes for an attribute list that lies outside its record; none: such lists are
  // not read, and the extension records naming the base are taken as they are.
  std::function<bool(uint64_t offset, void* buffer, size_t count)> ReadAt;
};

struct TLeftoverCounts {
  uint64_t Found = 0;       // records found in the volume outside its current MFT
  uint64_t Duplicates = 0;  // a second record with a number already found
  uint64_t Extensions = 0;  // of the records found, those holding a part of another
  uint64_t Files = 0;       // results made
  uint64_t Incomplete = 0;  // of the results, those with a part of their record missing
  uint64_t MaskRejected = 0;
  uint64_t NoiseRejected = 0;
};

// The condition of a file some of whose extension records were not found, or contradict the rest:
// its runs cannot be whole.
inline constexpr const char* kRecordPartMissingText = "Damaged (part of its MFT record is missing)";
inline constexpr int32_t kRecordPartMissingScore = 45;

// The records found in one pass over the source. Look is given every 512-byte boundary; a record
// at that boundary is parsed and kept.
class TLeftoverRecordSearch {
 public:
  void Look(uint64_t offset, TBytes bytes);
  size_t Count() const { return FRecords.size(); }

  // The files among the records that lie in `volume` outside its current MFT, as results under
  // "Lost files (earlier file system)/" + their old path ("Lost files/<parent record>/..." where
  // the chain of folders breaks). A base record with an attribute list is joined by the extension
  // records its list names (number and sequence) that name it as their base: the best name among
  // them, the size from the first extent of its data, the runs of every extent. An extension
  // record missing, or one whose extent overlaps another's, makes the result "Damaged" with
  // kRecordPartMissingText. Inode: LeftoverInode of the records used.
  std::vector<TFoundFile> Results(const TLeftoverVolume& volume, const std::vector<std::string>& masks, bool cleanupOn,
                                  TLeftoverCounts& counts) const;

 private:
  struct TList {
    bool Resident = false;
    std::vector<TAttributeListEntry> Entries;
    std::vector<TNtfsMftRun> Runs;
    uint64_t Size = 0;
  };
  struct TMerged;

  std::string_view NameOf(const TLeftoverRecord& record) const {
    return std::string_view(FNames).substr(record.NameOffset, record.NameLength);
  }
  std::span<const TNtfsMftRun> RunsOf(const TLeftoverRecord& record) const {
    return std::span<const TNtfsMftRun>(FRuns).subspan(record.RunsOffset, record.RunCount);
  }
  // The list's entries, read from the volume when they lie outside the record; false when unknown.
  bool ListEntries(const TList& list, const TLeftoverVolume& volume, std::vector<TAttributeListEntry>& out) const;
  TMerged Merge(size_t base, std::span<const size_t> candidates, const TLeftoverVolume& volume) const;

  std::vector<TLeftoverRecord> FRecords;
  std::string FNames;
  std::vector<TNtfsMftRun> FRuns;
  std::vector<TList> FLists;
  std::vector<uint8_t> FScratch;
  TParsedRecord FParsed;
};

// The folder leftover records are listed under.
inline constexpr std::string_view kLeftoverFolder = "Lost files (earlier file system)/";

using TVolumeReadAt = std::function<bool(uint64_t offset, void* buffer, size_t count)>;

// Reads a volume through `window`, a source opened on the volume's window, which keeps every read
// inside the volume. `window` must outlive the reader.
TVolumeReadAt WindowReadAt(TScanSource& window);

// The inode of a leftover result: where its records lie in the volume, in 512-byte units, the base
// record first and its extension records after it, joined by ",".
std::string LeftoverInode(std::span<const uint64_t> sectors);
bool ParseLeftoverInode(std::string_view inode, std::vector<uint64_t>& sectors);

// Reads the records of a leftover result back (after their fixup): the base record, then each
// extension record, which must still name that base record (number and sequence). False when one
// no longer checks out.
bool ReadLeftoverRecords(const TVolumeReadAt& readAt, std::span<const uint64_t> sectors,
                         std::vector<std::vector<uint8_t>>& records);

}  // namespace vantrel
