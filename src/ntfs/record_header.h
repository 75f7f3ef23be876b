#pragma once
#include <cstdint>

#include "ntfs/byte_reader.h"
#include "ntfs/ntfs_layout.h"

namespace vantrel {

// The header of a FILE record, read in place: a field reaching past the record reads as 0.
class TRecordHeader {
 public:
  explicit TRecordHeader(TBytes record) : FRecord(record) {}

  uint16_t UsaOffset() const { return ReadLE16(FRecord, ntfs::kRecordUsaOffset); }
  uint16_t UsaCount() const { return ReadLE16(FRecord, ntfs::kRecordUsaCount); }
  uint16_t Sequence() const { return ReadLE16(FRecord, ntfs::kRecordSequence); }
  uint16_t FirstAttribute() const { return ReadLE16(FRecord, ntfs::kRecordFirstAttribute); }
  uint16_t Flags() const { return ReadLE16(FRecord, ntfs::kRecordFlags); }
  bool InUse() const { return (Flags() & ntfs::kRecordFlagInUse) != 0; }
  bool IsDir() const { return (Flags() & ntfs::kRecordFlagDirectory) != 0; }
  // The record number of the base record; 0 in a base record.
  uint64_t BaseRecord() const { return RecordNumberOfRef(ReadLE64(FRecord, ntfs::kRecordBaseReference)); }

 private:
  TBytes FRecord;
};

}  // namespace vantrel
