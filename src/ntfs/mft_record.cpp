/*
 * Reads the parts of one MFT record that the scan needs. ApplyFixup repairs the sector ends in
 * place. The attribute walk then finds the preferred resident $FILE_NAME, the first non-resident
 * $DATA run list, or the $ATTRIBUTE_LIST. FindFileName only notes where the chosen name and its
 * parent lie, and ParseFileNameAttr decodes that name to UTF-8. Header fields come through
 * TRecordHeader, and the name and attribute readers expect a record already repaired by
 * ApplyFixup.
 */
#include "ntfs/mft_record.h"

#include <cstring>

#include "ntfs/attribute_walk.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_header.h"
#include "scan/text.h"

namespace vantrel {

using namespace ntfs;

bool ApplyFixup(std::span<uint8_t> record, int sectorSize) {
  const int64_t size = static_cast<int64_t>(record.size());
  if (size < 8) return false;
  const TRecordHeader header(record);
  const int64_t usaOffset = header.UsaOffset();
  const int64_t usaCount = header.UsaCount();
  // A zero offset fails, and so does a count of 1 or less. A count of 1 would hold only the update
  // sequence number itself and no saved sector end.
  if (sectorSize <= 0 || usaOffset == 0 || usaCount <= 1) return false;
  if (usaOffset + 2 * usaCount > size) return false;
  for (int64_t i = 1; i < usaCount; ++i) {
    // Entry i goes to the last two bytes of stride i. With a 512-byte stride and usaCount 3, bytes
    // 510-511 and 1022-1023 are restored from entries 1 and 2.
    const int64_t p = i * sectorSize - 2;
    if (!(p + 1 < size)) return false;
    record[static_cast<size_t>(p)] = record[static_cast<size_t>(usaOffset + 2 * i)];
    record[static_cast<size_t>(p + 1)] = record[static_cast<size_t>(usaOffset + 2 * i + 1)];
  }
  return true;
}

bool IsBetterFileName(std::string_view current, int currentNamespace, std::string_view candidate,
                      int candidateNamespace) {
  if (candidate.empty()) return false;
  if (current.empty()) return true;
  // A DOS name chosen first gives way to a POSIX name as well, even though POSIX is not Win32.
  if (currentNamespace == kNamespaceDos && candidateNamespace != kNamespaceDos) return true;
  const auto isWin32 = [](int ns) { return ns == kNamespaceWin32 || ns == kNamespaceWin32AndDos; };
  // Win32AndDos counts as Win32, so a shared Win32/DOS name already chosen keeps its place against
  // a later pure Win32 one.
  return isWin32(candidateNamespace) && !isWin32(currentNamespace);
}

bool HasFileSignature(TBytes record) {
  return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

bool FindFileName(TBytes record, TFileNameRef& out) {
  out = TFileNameRef{};
  // IsDir comes from the header and is set even when no name is found, so callers can read it
  // either way.
  out.IsDir = TRecordHeader(record).IsDir();
  if (static_cast<int64_t>(record.size()) < kRecordMinimumForNames || !HasFileSignature(record)) return false;
  // 255 is none of the four namespaces, so it counts neither as DOS nor as Win32. While nothing is
  // found, the first valid name wins on emptiness alone.
  int currentNamespace = 255;
  bool found = false;
  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  while (walk.Next(attr)) {
    if (attr.Type != kAttrFileName || !attr.Resident) continue;
    const TBytes value = attr.Value();
    if (value.size() < kFileNameMinimumLength) continue;
    const int units = ReadU8(value, kFileNameLength);
    const int ns = ReadU8(value, kFileNameNamespace);
    // A name of zero units, or one running past the attribute value, is skipped and never chosen.
    if (units == 0 || !FitsAt(value, kFileNameChars, 2 * units)) continue;
    // Only emptiness matters to the choice, so the raw bytes stand in for the decoded names.
    const std::string_view current(reinterpret_cast<const char*>(record.data()), found ? 1 : 0);
    const std::string_view candidate(reinterpret_cast<const char*>(record.data()), 1);
    if (!IsBetterFileName(current, currentNamespace, candidate, ns)) continue;
    const uint64_t parentRef = ReadLE64(value, kFileNameParent);
    out.Parent = RecordNumberOfRef(parentRef);
    out.ParentSequence = SequenceOfRef(parentRef);
    // NamePos is relative to the record, so NameBytes can cut the name out of the same record
    // buffer later.
    out.NamePos = (value.data() - record.data()) + kFileNameChars;
    out.NameUnits = units;
    out.Namespace = ns;
    currentNamespace = ns;
    found = true;
  }
  return found;
}

bool ParseFileNameAttr(TBytes record, uint64_t& parent, std::string& name, bool& isDir) {
  TFileNameRef ref;
  const bool found = FindFileName(record, ref);
  parent = ref.Parent;
  isDir = ref.IsDir;
  name.clear();
  if (found) AppendUtf16Le(name, ref.NameBytes(record));
  return found;
}

bool FindDataRuns(TBytes record, uint64_t& dataSize, std::vector<TNtfsMftRun>& runs) {
  dataSize = 0;
  runs.clear();
  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  while (walk.Next(attr)) {
    // Only the first non-resident $DATA counts. The function returns after it whether its run list
    // is empty or not, so a later $DATA is never tried.
    if (attr.Type != kAttrData || !attr.HasNonResidentHeader()) continue;
    dataSize = attr.DataSize();
    runs = attr.Runs();
    return !runs.empty();
  }
  return false;
}

uint16_t RecordSequence(TBytes record) { return TRecordHeader(record).Sequence(); }

uint64_t BaseRecordOf(TBytes record) { return TRecordHeader(record).BaseRecord(); }

bool FindAttributeList(TBytes record, TNtfsAttribute& out) {
  TAttributeWalk walk(record);
  // Attributes are stored by type, so the list, if any, comes before any attribute of a higher type.
  while (walk.Next(out) && out.Type <= kAttrAttributeList)
    if (out.Type == kAttrAttributeList) return true;
  return false;
}

}  // namespace vantrel
