#pragma once
#include <cstdint>
#include <vector>

#include "ntfs/byte_reader.h"
#include "ntfs/run_list.h"

namespace vantrel {

// One attribute of a FILE record as the walk found it: its header lies inside the record and its
// length is at least the minimum and does not pass the record's end.
struct TNtfsAttribute {
  TBytes Record;            // the whole record the attribute belongs to
  int64_t Pos = 0;          // offset of the attribute in the record
  int64_t Length = 0;
  uint32_t Type = 0;
  bool Resident = true;
  uint8_t NameLength = 0;   // UTF-16 units; 0 = unnamed

  // The attribute's name as stored (UTF-16LE), empty when unnamed or when it passes the record's end.
  TBytes Name() const;
  // The attribute's id within its file.
  uint16_t Instance() const;
  uint16_t Flags() const;
  bool IsCompressed() const;
  // Resident: the value, when it lies inside the record (empty otherwise).
  TBytes Value() const;
  // Resident: the value's length as the header gives it, whether or not the value fits the record.
  uint32_t ValueLength() const;
  // Non-resident: whether the 64-byte header fits in the attribute.
  bool HasNonResidentHeader() const;
  // Non-resident: the first VCN the attribute maps (0 for the first or only extent).
  int64_t LowestVcn() const;
  // Non-resident: the data size in bytes, and how much of it was ever written.
  uint64_t DataSize() const;
  uint64_t InitializedSize() const;
  // Non-resident: the decoded run list, VCNs counted from LowestVcn.
  std::vector<TNtfsMftRun> Runs() const;
};

// Walks the attributes of a record (after its fixup) from the offset in its header. A type of
// 0xFFFFFFFF, a length below 24 or an attribute passing the record's end ends the walk; every reader
// of a record walks it through this one class.
class TAttributeWalk {
 public:
  explicit TAttributeWalk(TBytes record);
  bool Next(TNtfsAttribute& out);

 private:
  TBytes FRecord;
  int64_t FPos;
  bool FEnded = false;
};

// One entry of an $ATTRIBUTE_LIST value.
struct TAttributeListEntry {
  uint32_t Type = 0;
  uint8_t NameLength = 0;
  int64_t LowestVcn = 0;
  uint64_t Record = 0;      // record number holding the attribute
  uint16_t Sequence = 0;    // that record's sequence number, from the same reference
};

// The entries of an $ATTRIBUTE_LIST value; a malformed entry ends the list.
std::vector<TAttributeListEntry> ParseAttributeList(TBytes value);

}  // namespace vantrel
