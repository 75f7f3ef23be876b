/*
 * Reads the attributes of an NTFS FILE record through views of that record's bytes. TAttributeWalk
 * starts at the first-attribute offset given in the record header, and each Next moves forward by
 * the attribute's own length. TNtfsAttribute accessors read fixed offsets from the attribute's
 * Pos. Name and Value check their range with FitsAt and return an empty view when it fails.
 * ParseAttributeList walks an $ATTRIBUTE_LIST value in the same length-driven way.
 */
#include "ntfs/attribute_walk.h"

#include "ntfs/ntfs_layout.h"
#include "ntfs/record_header.h"

namespace vantrel {

using namespace ntfs;

TBytes TNtfsAttribute::Name() const {
  // The name offset is counted from the attribute's start. NameLength counts UTF-16 units, so a
  // length of 4 spans 8 bytes.
  const int64_t namePos = Pos + ReadLE16(Record, Pos + kAttrNameOffset);
  const int64_t bytes = int64_t{2} * NameLength;
  if (!FitsAt(Record, namePos, bytes)) return {};
  return Record.subspan(static_cast<size_t>(namePos), static_cast<size_t>(bytes));
}

uint16_t TNtfsAttribute::Instance() const { return ReadLE16(Record, Pos + kAttrInstance); }

uint16_t TNtfsAttribute::Flags() const { return ReadLE16(Record, Pos + kAttrFlags); }

bool TNtfsAttribute::IsCompressed() const { return (Flags() & kAttrFlagCompressed) != 0; }

uint32_t TNtfsAttribute::ValueLength() const { return ReadLE32(Record, Pos + kAttrValueLength); }

TBytes TNtfsAttribute::Value() const {
  // A non-resident attribute keeps no value inside the record.
  if (!Resident) return {};
  const int64_t valueLength = ValueLength();
  const int64_t valuePos = Pos + ReadLE16(Record, Pos + kAttrValueOffset);
  if (!FitsAt(Record, valuePos, valueLength)) return {};
  return Record.subspan(static_cast<size_t>(valuePos), static_cast<size_t>(valueLength));
}

bool TNtfsAttribute::HasNonResidentHeader() const { return !Resident && Length >= kAttrNonResidentHeader; }

int64_t TNtfsAttribute::LowestVcn() const { return static_cast<int64_t>(ReadLE64(Record, Pos + kAttrLowestVcn)); }

uint64_t TNtfsAttribute::DataSize() const { return ReadLE64(Record, Pos + kAttrDataSize); }

uint64_t TNtfsAttribute::InitializedSize() const { return ReadLE64(Record, Pos + kAttrInitializedSize); }

std::vector<TNtfsMftRun> TNtfsAttribute::Runs() const {
  const int64_t runOffset = ReadLE16(Record, Pos + kAttrRunListOffset);
  // The run list may run only to the end of this attribute, not to the end of the record.
  std::vector<TNtfsMftRun> runs = DecodeRunList(Record, Pos + runOffset, Length - runOffset);
  const int64_t lowest = LowestVcn();
  // Runs decode from VCN 0. Shifting them by LowestVcn puts a later extent in place, so with a
  // lowest VCN of 100 the first run starts at VCN 100.
  if (lowest != 0)
    for (TNtfsMftRun& run : runs) run.Vcn = WrapAdd(run.Vcn, lowest);
  return runs;
}

TAttributeWalk::TAttributeWalk(TBytes record) : FRecord(record), FPos(TRecordHeader(record).FirstAttribute()) {}

bool TAttributeWalk::Next(TNtfsAttribute& out) {
  const int64_t size = static_cast<int64_t>(FRecord.size());
  // Once ended, the walk stays ended. There must also be more than a minimal header's bytes left
  // after FPos.
  if (FEnded || !(FPos + kAttrMinimumLength < size)) return false;
  const uint32_t type = ReadLE32(FRecord, FPos + kAttrType);
  const int64_t length = ReadLE32(FRecord, FPos + kAttrLength);
  // A length below the minimum could keep the walk from advancing; 0, for one, would return the
  // same attribute forever.
  if (type == kAttrEnd || length < kAttrMinimumLength || FPos + length > size) {
    FEnded = true;
    return false;
  }
  out.Record = FRecord;
  out.Pos = FPos;
  out.Length = length;
  out.Type = type;
  out.Resident = ReadU8(FRecord, FPos + kAttrNonResident) == 0;
  out.NameLength = ReadU8(FRecord, FPos + kAttrNameLength);
  FPos += length;
  return true;
}

std::vector<TAttributeListEntry> ParseAttributeList(TBytes value) {
  std::vector<TAttributeListEntry> entries;
  const int64_t size = static_cast<int64_t>(value.size());
  int64_t pos = 0;
  // Stops when fewer than a minimal entry's bytes remain. Entries parsed before a malformed one
  // are kept.
  while (pos + kListEntryMinimumLength <= size) {
    const int64_t length = ReadLE16(value, pos + kListEntryLength);
    if (length < kListEntryMinimumLength || pos + length > size) break;
    TAttributeListEntry entry;
    entry.Type = ReadLE32(value, pos + kListEntryType);
    entry.NameLength = ReadU8(value, pos + kListEntryNameLength);
    entry.LowestVcn = static_cast<int64_t>(ReadLE64(value, pos + kListEntryLowestVcn));
    const uint64_t reference = ReadLE64(value, pos + kListEntryReference);
    entry.Record = RecordNumberOfRef(reference);
    entry.Sequence = SequenceOfRef(reference);
    entries.push_back(entry);
    pos += length;
  }
  return entries;
}

}  // namespace vantrel
