/*
 * Carves an Ogg stream page by page: ReadPage checks each page's capture pattern, version and CRC,
 * and WalkOgg tracks which logical streams are open by their serial numbers. A page with the begin
 * flag opens its serial, and the end flag closes it; a page whose serial is not open marks the
 * file damaged. The walk stops at the first invalid page or, once every stream has ended, at a
 * page that begins no new stream.
 */
#include "carve/ogg.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kPageHeader = 27;
constexpr int kVersion = 4, kFlags = 5, kSerial = 14, kCrc = 22, kSegments = 26;
constexpr uint8_t kFlagBegin = 0x02, kFlagEnd = 0x04;

// Ogg's CRC-32: polynomial 0x04C11DB7, not reflected, no final inversion.
uint32_t OggCrc(uint32_t crc, TBytes bytes) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      table[i] = r;
    }
    return table;
  }();
  for (uint8_t b : bytes) crc = (crc << 8) ^ kTable[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

struct TPage {
  uint64_t Length = 0;  // 0: no valid page here
  uint8_t Flags = 0;
  uint32_t Serial = 0;
  std::vector<uint8_t> Body;  // kept only for the first page, whose packet names the codec
};

TPage ReadPage(TCarveInput& input, uint64_t pos, bool keepBody) {
  // Room for the 27-byte fixed header plus up to 255 segment-table bytes, since the segment count
  // is a single byte.
  std::array<uint8_t, kPageHeader + 255> header{};
  if (!ReadExact(input, pos, std::span<uint8_t>(header.data(), kPageHeader)) || !HasAt(header, 0, "OggS") ||
      header[kVersion] != 0) {
    return {};
  }
  const uint8_t segments = header[kSegments];
  if (!ReadExact(input, pos + kPageHeader, std::span<uint8_t>(header.data() + kPageHeader, segments))) return {};
  uint64_t bodySize = 0;
  // The body size is the sum of the lacing values: for example, segments 255, 255 and 10 make a
  // 520-byte body.
  for (size_t i = 0; i < segments; ++i) bodySize += header[kPageHeader + i];
  const size_t headerSize = kPageHeader + segments;
  const uint32_t stored = ReadLE32(header, kCrc);
  // The CRC field is zeroed before the checksum is computed, because the stored value covers a
  // header with that field set to zero.
  std::fill(header.begin() + kCrc, header.begin() + kCrc + 4, 0);
  std::vector<uint8_t> body(static_cast<size_t>(bodySize));
  if (!ReadExact(input, pos + headerSize, body)) return {};
  uint32_t crc = OggCrc(0, TBytes(header.data(), headerSize));
  crc = OggCrc(crc, body);
  if (crc != stored) return {};
  TPage page;
  page.Length = headerSize + bodySize;
  page.Flags = header[kFlags];
  page.Serial = ReadLE32(header, kSerial);
  if (keepBody) page.Body = std::move(body);
  return page;
}

std::string ExtensionFor(TBytes packet) {
  if (HasAt(packet, 0, "OpusHead")) return "opus";
  if (HasAt(packet, 1, "theora")) return "ogv";
  return "ogg";
}

}  // namespace

bool MatchesOgg(TBytes head) {
  return HasAt(head, 0, "OggS") && ReadU8(head, kVersion) == 0 && (ReadU8(head, kFlags) & kFlagBegin) != 0;
}

TCarveResult WalkOgg(TCarveInput& input) {
  const TPage first = ReadPage(input, 0, true);
  if (first.Length == 0 || (first.Flags & kFlagBegin) == 0) return NotThisTypeResult();
  const std::string extension = ExtensionFor(first.Body);
  std::set<uint32_t> open;
  uint64_t pos = 0;
  TPage page = first;
  for (;;) {
    if ((page.Flags & kFlagBegin) != 0) open.insert(page.Serial);
    // A page for a serial that never began, or that has already ended, makes the file damaged at
    // this page's start.
    if (open.count(page.Serial) == 0) return DamagedResult(input, pos, extension);
    if ((page.Flags & kFlagEnd) != 0) open.erase(page.Serial);
    pos += page.Length;
    page = ReadPage(input, pos, false);
    if (page.Length == 0) break;
    if (open.empty() && (page.Flags & kFlagBegin) == 0) break;
  }
  // Streams still open at the break mean their final pages are absent; the result keeps the bytes
  // up to the page that failed.
  if (!open.empty()) return DamagedResult(input, pos, extension);
  return WholeResult(pos, extension);
}

}  // namespace vantrel
