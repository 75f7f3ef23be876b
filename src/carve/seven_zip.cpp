/*
 * Validates the 32-byte start header of a 7z archive: the signature, and a CRC over the next
 * header's offset, size and CRC fields. The next header is found at 32 plus its offset, its bytes
 * are CRC checked, and the archive ends right after it.
 */
#include "carve/seven_zip.h"

#include <array>
#include <string_view>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr std::string_view kSignature{"7z\xBC\xAF\x27\x1C", 6};
constexpr size_t kStartHeaderSize = 32;
constexpr int kStartHeaderCrc = 8, kNextHeaderOffset = 12, kNextHeaderSize = 20, kNextHeaderCrc = 28;
// The fields at 12 to 31 are the 8-byte offset, the 8-byte size and the 4-byte CRC.
constexpr size_t kCrcCovered = 20;  // the start header's CRC covers the three fields after it

bool StartHeaderValid(TBytes head) {
  return head.size() >= kStartHeaderSize && HasAt(head, 0, kSignature) &&
         Crc32(0, head.subspan(kNextHeaderOffset, kCrcCovered)) == ReadLE32(head, kStartHeaderCrc);
}

}  // namespace

bool MatchesSevenZip(TBytes head) { return StartHeaderValid(head); }

TCarveResult WalkSevenZip(TCarveInput& input) {
  std::array<uint8_t, kStartHeaderSize> head{};
  if (!ReadExact(input, 0, head) || !StartHeaderValid(head)) return NotThisTypeResult();
  const uint64_t nextOffset = ReadLE64(head, kNextHeaderOffset);
  const uint64_t nextSize = ReadLE64(head, kNextHeaderSize);
  // The offset counts from the end of the start header: an offset of 100 and a size of 50 put the
  // header at 132 and the end at 182.
  const uint64_t nextAt = EndWithin(kStartHeaderSize, nextOffset, input.Size());
  const uint64_t end = EndWithin(nextAt, nextSize, input.Size());
  if (nextSize == 0 || end > input.Size()) return DamagedResult(input, input.Size(), "7z");
  uint32_t crc = 0;
  // On a CRC mismatch, only the data before the next header is kept.
  if (!Crc32Of(input, nextAt, nextSize, crc) || crc != ReadLE32(head, kNextHeaderCrc)) {
    return DamagedResult(input, nextAt, "7z");
  }
  return WholeResult(end, "7z");
}

}  // namespace vantrel
