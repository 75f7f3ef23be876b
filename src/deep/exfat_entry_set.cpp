#include "deep/exfat_entry_set.h"

#include <string_view>

#include "scan/text.h"

namespace vantrel {

namespace {

constexpr size_t kMinSecondaries = 2;
constexpr size_t kMaxSecondaries = 18;  // a stream entry and 17 name entries: 255 characters
constexpr size_t kNameCharsPerEntry = 15;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint8_t kFlagNoFatChain = 0x02;
constexpr uint8_t kUtcOffsetValid = 0x80;
constexpr int kUtcOffsetMinutes = 15;
// The File entry's fields of the last modification.
constexpr size_t kModifiedStamp = 12;
constexpr size_t kModified10ms = 21;
constexpr size_t kModifiedUtcOffset = 23;

// The set checksum: every byte of the set but the File entry's own checksum field, with each
// entry's type code as it was in use.
uint16_t SetChecksum(TBytes set) {
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t b = set[i];
    if (i % kExfatEntrySize == 0) b |= kExfatInUse;
    sum = static_cast<uint16_t>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + b);
  }
  return sum;
}

bool NameCharAllowed(char16_t c) {
  return c >= 0x20 && std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos;
}

// A timestamp field (local time, as FAT stores date and time, to two seconds) with its 10 ms
// increment (0 to 199: the odd second and the hundredths) and its UTC-offset byte.
bool DecodeTimestamp(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset, TTimestamp& out) {
  const uint16_t date = static_cast<uint16_t>(stamp >> 16);
  const uint16_t time = static_cast<uint16_t>(stamp);
  if (date == 0) return false;
  const int day = date & 0x1F;
  const int month = (date >> 5) & 0x0F;
  if (!TryEncodeDateTime(((date >> 9) & 0x7F) + 1980, month, day, (time >> 11) & 0x1F, (time >> 5) & 0x3F,
                         (time & 0x1F) * 2, 0, out))
    return false;
  if (increment10ms < 200) out += std::chrono::milliseconds{increment10ms * 10};
  if ((utcOffset & kUtcOffsetValid) != 0) {
    // Seven bits, signed, in quarter hours east of UTC.
    const int quarters = (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 0x80 : utcOffset & 0x7F;
    out -= std::chrono::minutes{quarters * kUtcOffsetMinutes};
  }
  return true;
}

}  // namespace

bool ParseExfatEntrySet(TBytes bytes, TExfatEntrySet& out) {
  if (bytes.size() < kExfatEntrySize * (1 + kMinSecondaries)) return false;
  const uint8_t type = bytes[0];
  if ((type | kExfatInUse) != kExfatTypeFile) return false;
  const bool deleted = (type & kExfatInUse) == 0;
  const size_t secondaries = bytes[1];
  if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries) return false;
  const size_t entries = secondaries + 1;
  if (bytes.size() < entries * kExfatEntrySize) return false;
  for (size_t i = 1; i < entries; ++i) {
    const uint8_t t = bytes[i * kExfatEntrySize];
    if (((t & kExfatInUse) == 0) != deleted) return false;
    if ((t | kExfatInUse) != (i == 1 ? kExfatTypeStream : kExfatTypeName)) return false;
  }
  const TBytes set = bytes.first(entries * kExfatEntrySize);
  if (SetChecksum(set) != ReadLE16(set, 2)) return false;

  const TBytes stream = set.subspan(kExfatEntrySize, kExfatEntrySize);
  const size_t nameLength = stream[3];
  if (nameLength == 0 || (nameLength + kNameCharsPerEntry - 1) / kNameCharsPerEntry > secondaries - 1) return false;
  std::vector<uint8_t> name;  // UTF-16LE, gathered from the File Name entries
  for (size_t k = 0; k < nameLength; ++k) {
    const size_t at = (2 + k / kNameCharsPerEntry) * kExfatEntrySize + 2 + (k % kNameCharsPerEntry) * 2;
    if (!NameCharAllowed(static_cast<char16_t>(ReadLE16(set, static_cast<int64_t>(at))))) return false;
    name.push_back(set[at]);
    name.push_back(set[at + 1]);
  }
  const uint64_t validLength = ReadLE64(stream, 8);
  const uint64_t dataLength = ReadLE64(stream, 24);
  if (validLength > dataLength) return false;

  out = {};
  out.Entries = entries;
  out.Deleted = deleted;
  out.IsDir = (ReadLE16(set, 4) & kAttrDirectory) != 0;
  out.NoFatChain = (stream[1] & kFlagNoFatChain) != 0;
  out.Name = Utf16LeToUtf8(name);
  out.FirstCluster = ReadLE32(stream, 20);
  out.ValidDataLength = validLength;
  out.DataLength = dataLength;
  out.HasModDate =
      DecodeTimestamp(ReadLE32(set, kModifiedStamp), set[kModified10ms], set[kModifiedUtcOffset], out.ModDate);
  return true;
}

std::vector<TExfatEntrySet> ParseExfatEntrySets(TBytes bytes) {
  std::vector<TExfatEntrySet> sets;
  for (size_t at = 0; at + kExfatEntrySize <= bytes.size();) {
    const uint8_t type = bytes[at];
    if (type == 0) break;
    if ((type | kExfatInUse) != kExfatTypeFile) {
      at += kExfatEntrySize;
      continue;
    }
    TExfatEntrySet set;
    if (!ParseExfatEntrySet(bytes.subspan(at), set)) break;
    set.Offset = at;
    at += set.Entries * kExfatEntrySize;
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace vantrel
