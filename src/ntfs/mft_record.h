#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/attribute_walk.h"
#include "ntfs/byte_reader.h"
#include "ntfs/run_list.h"

namespace vantrel {

// Restores the last two bytes of every protected sector from the update sequence array, in place.
// The bytes found there are not compared with the update sequence number, so a torn record is
// repaired rather than rejected. False when the array or a sector end lies outside the record
// (sectors before the failing one stay restored).
bool ApplyFixup(std::span<uint8_t> record, int sectorSize);

// Whether `candidate` (in namespace candidateNamespace) should replace the name chosen so far.
// Only emptiness and the namespaces decide: a DOS name gives way to any other, POSIX and DOS names
// to Win32 ones; between equals the first stays.
bool IsBetterFileName(std::string_view current, int currentNamespace, std::string_view candidate,
                      int candidateNamespace);

// Where the chosen name of a record lies, without decoding it.
struct TFileNameRef {
  uint64_t Parent = 0;      // from the same $FILE_NAME attribute as the name
  uint16_t ParentSequence = 0;
  int64_t NamePos = 0;      // first byte of the UTF-16LE name
  int NameUnits = 0;        // 0: no name found
  int Namespace = 0;        // of the chosen name, for choosing among several records' names
  bool IsDir = false;

  TBytes NameBytes(TBytes record) const {
    if (!FitsAt(record, NamePos, 2 * int64_t{NameUnits})) return {};
    return record.subspan(static_cast<size_t>(NamePos), 2 * static_cast<size_t>(NameUnits));
  }
};

// Walks the resident $FILE_NAME attributes of a record (after its fixup). True when a name was found.
// The name and its parent always come from one attribute: a file with hard links gets one of its
// real paths, never a name from one link in the folder of another.
bool FindFileName(TBytes record, TFileNameRef& out);

// As FindFileName, with the name decoded to UTF-8.
bool ParseFileNameAttr(TBytes record, uint64_t& parent, std::string& name, bool& isDir);

// The run list of the first non-resident $DATA attribute (whatever its name). True with at least one run.
bool FindDataRuns(TBytes record, uint64_t& dataSize, std::vector<TNtfsMftRun>& runs);

// Whether the record starts with "FILE".
bool HasFileSignature(TBytes record);

// The record's own sequence number, and the record number of its base record (0 for a base record).
uint16_t RecordSequence(TBytes record);
uint64_t BaseRecordOf(TBytes record);

// The record's $ATTRIBUTE_LIST attribute. False when it has none (attributes come in type order, so
// the walk ends at the first attribute of a higher type).
bool FindAttributeList(TBytes record, TNtfsAttribute& out);

}  // namespace vantrel
