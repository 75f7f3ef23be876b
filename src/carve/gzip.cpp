#include "carve/gzip.h"

#include <array>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;
constexpr uint8_t kDeflate = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;

bool IsMemberStart(TBytes head) {
  return head.size() >= kHeaderSize && head[0] == 0x1F && head[1] == 0x8B && head[2] == kDeflate &&
         (head[3] & kReservedFlags) == 0;
}

// Skips a zero-terminated field.
bool SkipString(TCarveCursor& cursor) {
  for (;;) {
    const int byte = cursor.Next();
    if (byte < 0) return false;
    if (byte == 0) return true;
  }
}

// Walks one member at `pos`; on success `pos` is past its trailer. `decoded` is where the member's
// data stopped inflating, whether or not it was whole.
bool WalkMember(TCarveInput& input, uint64_t& pos, uint64_t& decoded) {
  decoded = 0;
  std::array<uint8_t, kHeaderSize> header{};
  if (!ReadExact(input, pos, header) || !IsMemberStart(header)) return false;
  const uint8_t flags = header[3];
  TCarveCursor cursor(input, pos + kHeaderSize);
  if ((flags & kFlagExtra) != 0) {
    std::array<uint8_t, 2> length{};
    if (!cursor.Take(length) || !cursor.Skip(ReadLE16(length, 0))) return false;
  }
  if ((flags & kFlagName) != 0 && !SkipString(cursor)) return false;
  if ((flags & kFlagComment) != 0 && !SkipString(cursor)) return false;
  if ((flags & kFlagHeaderCrc) != 0 && !cursor.Skip(2)) return false;
  const uint64_t dataStart = cursor.Position();
  const TInflated inflated = InflateRaw(input, dataStart, UINT64_MAX);
  if (inflated.Produced > 0) decoded = dataStart + inflated.Consumed;
  if (!inflated.Complete) return false;
  std::array<uint8_t, kTrailerSize> trailer{};
  const uint64_t trailerAt = dataStart + inflated.Consumed;
  if (!ReadExact(input, trailerAt, trailer)) return false;
  if (ReadLE32(trailer, 0) != inflated.Crc || ReadLE32(trailer, 4) != static_cast<uint32_t>(inflated.Produced)) {
    return false;
  }
  pos = trailerAt + kTrailerSize;
  return true;
}

}  // namespace

bool MatchesGzip(TBytes head) { return IsMemberStart(head); }

TCarveResult WalkGzip(TCarveInput& input) {
  uint64_t pos = 0;
  uint64_t decoded = 0;
  // A member whose stream breaks off keeps what inflated before the break.
  if (!WalkMember(input, pos, decoded)) return decoded > 0 ? DamagedResult(input, decoded, "gz") : NotThisTypeResult();
  for (;;) {
    std::array<uint8_t, kHeaderSize> next{};
    if (!ReadExact(input, pos, next) || !IsMemberStart(next)) break;
    // Another member begins here: one that breaks makes the whole file damaged.
    const uint64_t memberStart = pos;
    if (!WalkMember(input, pos, decoded)) return DamagedResult(input, decoded > 0 ? decoded : memberStart, "gz");
  }
  return WholeResult(pos, "gz");
}

}  // namespace vantrel
