/*
 * Walks the block headers of a RAR archive in either the 1.5 to 4 layout or the RAR 5 layout,
 * chosen by which signature starts the input. Each block header is read whole and its CRC is
 * compared with the stored one: the low 16 bits of a CRC32 for old blocks, the full CRC32 for RAR
 * 5. The position then jumps past the header and the data size it announces. The walk is whole at
 * the end block, damaged when a later block fails or runs past the input, and not this type when
 * the first archive or main header fails.
 */
#include "carve/rar.h"

#include <array>
#include <string_view>
#include <vector>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr std::string_view kSignature4{"Rar!\x1A\x07\x00", 7};
constexpr std::string_view kSignature5{"Rar!\x1A\x07\x01\x00", 8};

// RAR 1.5 to 4 blocks: CRC16, type, flags, header size, then the data size when flagged.
constexpr size_t kBlock4Header = 7;
constexpr uint8_t kType4Archive = 0x73, kType4File = 0x74, kType4End = 0x7B;
constexpr uint16_t kFlag4LongBlock = 0x8000;
constexpr uint16_t kFlag4LargeFile = 0x0100;
constexpr int kFile4PackSize = 7, kFile4HighPackSize = 32;

// RAR 5 blocks: CRC32, header size (vint), then type, flags and optional sizes as vints.
constexpr uint64_t kType5Main = 1, kType5Encryption = 4, kType5End = 5;
constexpr uint64_t kFlag5Extra = 0x01, kFlag5Data = 0x02;
// This cap keeps a corrupt size vint from asking for a huge header buffer.
constexpr uint64_t kMaxHeader5 = 2u << 20;

// A RAR 5 variable-length integer; false when it runs past `bytes` or 10 bytes.
bool ReadVint(TBytes bytes, size_t& pos, uint64_t& value) {
  value = 0;
  // There are at most ten 7-bit groups, and the low seven bits of each byte land above the
  // previous ones. For example, bytes 0x85 0x01 give 5 | (1 << 7) = 133.
  for (int shift = 0; shift < 70 && pos < bytes.size(); shift += 7) {
    const uint8_t b = bytes[pos++];
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

TCarveResult WalkRar4(TCarveInput& input) {
  uint64_t pos = kSignature4.size();
  bool seenArchive = false;
  for (;;) {
    std::array<uint8_t, 36> header{};
    if (!ReadExact(input, pos, std::span<uint8_t>(header.data(), kBlock4Header))) break;
    const uint8_t type = header[2];
    const uint16_t flags = ReadLE16(header, 3);
    const uint16_t size = ReadLE16(header, 5);
    // The first block must be the archive header, and no header can be shorter than its 7 fixed
    // bytes.
    if (size < kBlock4Header || (!seenArchive && type != kType4Archive)) break;
    std::vector<uint8_t> block(size);
    if (!ReadExact(input, pos, block)) break;
    // The stored CRC16 is the low half of a CRC32 taken over the header from the type byte onward.
    if (static_cast<uint16_t>(Crc32(0, TBytes(block).subspan(2))) != ReadLE16(block, 0)) break;
    seenArchive = true;
    uint64_t data = 0;
    // Only long blocks carry a data size, at header offset 7. File blocks flagged as large add the
    // high 32 bits stored at offset 32.
    if ((flags & kFlag4LongBlock) != 0) {
      data = ReadLE32(block, kFile4PackSize);
      if (type == kType4File && (flags & kFlag4LargeFile) != 0) data |= uint64_t{ReadLE32(block, kFile4HighPackSize)} << 32;
    }
    const uint64_t end = EndWithin(pos + size, data, input.Size());
    // When the announced data runs past the input, the archive is cut: it is damaged through the
    // whole input.
    if (end > input.Size()) return DamagedResult(input, input.Size(), "rar");
    pos = end;
    if (type == kType4End) return WholeResult(pos, "rar");
  }
  return seenArchive ? DamagedResult(input, pos, "rar") : NotThisTypeResult();
}

TCarveResult WalkRar5(TCarveInput& input) {
  uint64_t pos = kSignature5.size();
  bool seenMain = false;
  for (;;) {
    std::array<uint8_t, 7> start{};
    if (!ReadExact(input, pos, start)) break;
    // The header-size vint starts after the 4-byte CRC, so the 7 bytes read leave room for a vint
    // of up to 3 bytes.
    size_t at = 4;
    uint64_t headerSize = 0;
    if (!ReadVint(start, at, headerSize) || headerSize == 0 || headerSize > kMaxHeader5) break;
    // The CRC covers the size vint and the header it counts. For a 1-byte vint (at = 5) and
    // headerSize 30, 31 bytes are read from pos + 4.
    std::vector<uint8_t> header(at - 4 + headerSize);
    if (!ReadExact(input, pos + 4, header)) break;
    if (Crc32(0, header) != ReadLE32(start, 0)) break;
    size_t field = at - 4;
    uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!ReadVint(header, field, type) || !ReadVint(header, field, flags)) break;
    if ((flags & kFlag5Extra) != 0 && !ReadVint(header, field, extra)) break;
    if ((flags & kFlag5Data) != 0 && !ReadVint(header, field, data)) break;
    // Only a main header may come first.
    if (!seenMain && type != kType5Main) break;
    seenMain = true;
    // The block ends after the CRC, the size vint, the header and the announced data.
    const uint64_t end = EndWithin(pos + 4 + header.size(), data, input.Size());
    if (end > input.Size()) return DamagedResult(input, input.Size(), "rar");
    pos = end;
    if (type == kType5End) return WholeResult(pos, "rar");
    // Encrypted headers follow: their structure cannot be walked.
    if (type == kType5Encryption) break;
  }
  return seenMain ? DamagedResult(input, pos, "rar") : NotThisTypeResult();
}

}  // namespace

bool MatchesRar(TBytes head) { return HasAt(head, 0, kSignature4) || HasAt(head, 0, kSignature5); }

TCarveResult WalkRar(TCarveInput& input) {
  std::array<uint8_t, 8> head{};
  if (!ReadExact(input, 0, head)) return NotThisTypeResult();
  if (HasAt(head, 0, kSignature5)) return WalkRar5(input);
  if (HasAt(head, 0, kSignature4)) return WalkRar4(input);
  return NotThisTypeResult();
}

}  // namespace vantrel
