#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/condition.h"
#include "ntfs/run_list.h"
#include "scan/byte_reader.h"
#include "scan/date_time.h"
#include "scan/found_file.h"

namespace vantrel {

// What a leftover MFT record says of its file, parsed from the record's bytes alone.
struct TParsedRecord {
  uint32_t RecordSize = 0;
  uint64_t RecordNumber = 0;  // as the record states it
  uint16_t Sequence = 0;
  bool InUse = false;
  bool IsDir = false;
  bool HasAttributeList = false;  // part of its attributes lie in extension records
  uint64_t Parent = 0;            // record number, from the same $FILE_NAME as the name
  uint16_t ParentSequence = 0;
  std::string Name;               // UTF-8; the best of the record's names (Win32 over DOS)
  int64_t Size = 0;               // of the unnamed $DATA
  bool Resident = false;          // the data lies in the record
  bool HasData = false;           // an unnamed $DATA whose first extent is in this record
  TTimestamp ModDate{};
  bool HasModDate = false;
  std::vector<TNtfsMftRun> Runs;  // of the unnamed $DATA, by VCN
};

// Checks one MFT record found outside any file system's view: the "FILE" signature, a record size
// (the allocated size field) of 512 to 4096 bytes within `bytes`, an update sequence array that fits
// and whose number ends every 512-byte stride, a used size within the record and a first
// attribute inside it, and a base record (no base reference). Then parses its name, parent,
// times, size and runs with the attribute walk every reader uses. Reads nothing past `bytes`;
// `scratch` holds the record after its fixup.
bool ParseLeftoverRecord(TBytes bytes, std::vector<uint8_t>& scratch, TParsedRecord& out);

// One found record, kept small: a scan may find millions.
struct TLeftoverRecord {
  uint64_t SourceOffset = 0;
  uint64_t Parent = 0;
  int64_t Size = 0;
  TTimestamp ModDate{};
  uint32_t RecordNumber = 0;
  uint32_t NameOffset = 0;  // into the search's name store
  uint32_t RunsOffset = 0;  // into the search's run store
  uint16_t NameLength = 0;
  uint16_t RunCount = 0;
  uint16_t Sequence = 0;
  uint16_t ParentSequence = 0;
  bool InUse = false;
  bool IsDir = false;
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
};

struct TLeftoverCounts {
  uint64_t Found = 0;       // records found in the volume outside its current MFT
  uint64_t Duplicates = 0;  // a second record with a number already found
  uint64_t Files = 0;       // results made
  uint64_t MaskRejected = 0;
  uint64_t NoiseRejected = 0;
};

// The records found in one pass over the source. Look is given every 512-byte boundary; a record
// at that boundary is parsed and kept.
class TLeftoverRecordSearch {
 public:
  void Look(uint64_t offset, TBytes bytes);
  size_t Count() const { return FRecords.size(); }

  // The files among the records that lie in `volume` outside its current MFT, as results under
  // "Lost files (earlier file system)/" + their old path ("Lost files/<parent record>/..." where
  // the chain of folders breaks). Inode: the record's place in the volume in 512-byte units.
  std::vector<TFoundFile> Results(const TLeftoverVolume& volume, const std::vector<std::string>& masks, bool cleanupOn,
                                  TLeftoverCounts& counts) const;

 private:
  std::string_view NameOf(const TLeftoverRecord& record) const {
    return std::string_view(FNames).substr(record.NameOffset, record.NameLength);
  }

  std::vector<TLeftoverRecord> FRecords;
  std::string FNames;
  std::vector<TNtfsMftRun> FRuns;
  std::vector<uint8_t> FScratch;
  TParsedRecord FParsed;
};

// The folder leftover records are listed under.
inline constexpr std::string_view kLeftoverFolder = "Lost files (earlier file system)/";

// Reads a leftover record back for recovery: the record at volume byte `offset` (the inode times
// 512), checked as ParseLeftoverRecord checks it. False when it no longer checks out.
bool ReadLeftoverRecord(const std::function<bool(uint64_t offset, void* buffer, size_t count)>& readAt,
                        uint64_t offset, std::vector<uint8_t>& record);

}  // namespace vantrel
