/*
 * Carves ISO base media files by walking the top-level boxes from offset 0. Each header gives a
 * 32-bit size or, when that size is 1, a 64-bit one, and the walk stops at the first bytes whose
 * type is not a known top-level box. Flags gathered on the way decide completeness: an image with
 * a HEIF brand needs a meta box, and anything else needs a moov plus an mdat or moof. When a moov
 * was seen, ChunkOffsetsInside then descends through it to the stco and co64 tables and requires
 * every chunk offset to fall before the walked end.
 */
#include "carve/iso_media.h"

#include <array>
#include <string_view>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kMaxFtypSize = 4096;

bool IsTopLevelBox(std::string_view type) {
  static constexpr std::array<std::string_view, 18> kTypes{"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                           "uuid", "meta", "pdin", "moof", "mfra", "styp",
                                                           "sidx", "ssix", "prft", "emsg", "pnot", "meco"};
  for (std::string_view known : kTypes) {
    if (type == known) return true;
  }
  return false;
}

std::string_view MajorBrand(TBytes head) {
  if (head.size() < 12) return {};
  // Bytes 8 to 11 of an ftyp box hold its major brand; the view points into `head`, so it is valid
  // only while that buffer is.
  return {reinterpret_cast<const char*>(head.data()) + 8, 4};
}

bool IsHeifBrand(std::string_view brand) {
  return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
         brand == "hevx" || brand == "mif1" || brand == "msf1" || brand == "avif" || brand == "avis";
}

bool IsFtyp(TBytes head) {
  const uint32_t size = ReadBE32(head, 0);
  // The size must cover at least the header, the major brand and the minor version (16 bytes), and
  // it must hold a whole number of four-byte fields.
  if (!HasAt(head, 4, "ftyp") || size < 16 || size > kMaxFtypSize || size % 4 != 0) return false;
  for (char c : MajorBrand(head)) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string ExtensionFor(std::string_view brand) {
  if (brand == "qt  ") return "mov";
  if (brand.starts_with("3gp") || brand.starts_with("3g2")) return "3gp";
  if (brand == "M4A " || brand == "M4B ") return "m4a";
  if (brand == "avif" || brand == "avis") return "avif";
  if (brand == "mif1" || brand == "msf1") return "heif";
  if (IsHeifBrand(brand)) return "heic";
  return "mp4";
}

// Containers on the way from moov to the chunk offset tables.
bool IsSampleTablePath(std::string_view type) {
  return type == "trak" || type == "mdia" || type == "minf" || type == "stbl";
}

constexpr int kMaxDepth = 6;
constexpr uint32_t kMaxChunks = 1u << 24;

// Every chunk offset (stco, co64) inside the box content [begin, end) lies before `fileEnd`: the
// movie's index points into this file's media, not past it.
bool ChunkOffsetsInside(TCarveInput& input, uint64_t begin, uint64_t end, uint64_t fileEnd, int depth) {
  // Depth bounds the recursion: nesting of sample-table containers beyond kMaxDepth fails the
  // check instead of descending further.
  if (depth > kMaxDepth) return false;
  uint64_t pos = begin;
  while (pos + 8 <= end) {
    std::array<uint8_t, 16> header{};
    if (!ReadExact(input, pos, header)) return false;
    uint64_t size = ReadBE32(header, 0);
    uint64_t contentAt = pos + 8;
    if (size == 1) {
      size = ReadBE64(header, 8);
      contentAt = pos + 16;
    }
    // A box must be at least as long as its own header and must fit inside its parent; with size
    // 1, its 64-bit size has to cover 16 bytes.
    if (size < contentAt - pos || size > end - pos) return false;
    const std::string_view type(reinterpret_cast<const char*>(header.data()) + 4, 4);
    const uint64_t boxEnd = pos + size;
    if (IsSampleTablePath(type)) {
      if (!ChunkOffsetsInside(input, contentAt, boxEnd, fileEnd, depth + 1)) return false;
    } else if (type == "stco" || type == "co64") {
      // Version and flags, the entry count, then the offsets.
      std::array<uint8_t, 8> table{};
      if (!ReadExact(input, contentAt, table)) return false;
      const uint32_t count = ReadBE32(table, 4);
      const uint32_t width = type == "stco" ? 4 : 8;
      // The count is capped, and the entries must fit in the box after the eight bytes of version,
      // flags and count; for example, an stco with 100 entries needs 400 bytes there.
      if (count > kMaxChunks || uint64_t{count} * width > boxEnd - contentAt - 8) return false;
      TCarveCursor cursor(input, contentAt + 8);
      for (uint32_t i = 0; i < count; ++i) {
        std::array<uint8_t, 8> value{};
        if (!cursor.Take(std::span<uint8_t>(value.data(), width))) return false;
        const uint64_t offset = width == 4 ? ReadBE32(value, 0) : ReadBE64(value, 0);
        if (offset >= fileEnd) return false;
      }
    }
    pos = boxEnd;
  }
  return true;
}

}  // namespace

bool MatchesIsoMedia(TBytes head) { return IsFtyp(head) && !IsHeifBrand(MajorBrand(head)); }
bool MatchesHeif(TBytes head) { return IsFtyp(head) && IsHeifBrand(MajorBrand(head)); }

TCarveResult WalkIsoMedia(TCarveInput& input) {
  std::array<uint8_t, 16> head{};
  if (!ReadExact(input, 0, head) || !IsFtyp(head)) return NotThisTypeResult();
  const std::string_view brand = MajorBrand(head);
  const std::string extension = ExtensionFor(brand);
  const bool image = IsHeifBrand(brand);
  bool seenMovie = false, seenMedia = false, seenMeta = false;
  uint64_t movieContent = 0, movieEnd = 0;
  uint64_t pos = 0;
  for (;;) {
    std::array<uint8_t, 16> header{};
    if (!ReadExact(input, pos, std::span<uint8_t>(header.data(), 8))) break;
    const std::string_view type(reinterpret_cast<const char*>(header.data()) + 4, 4);
    if (!IsTopLevelBox(type)) break;
    uint64_t size = ReadBE32(header, 0);
    if (size == 1) {
      if (!ReadExact(input, pos, header)) return DamagedResult(input, pos, extension);
      size = ReadBE64(header, 8);
      if (size < 16) break;
    } else if (size < 8) {
      // A box "to the end of the file" (size 0) leaves the end unknown: keep what is certain.
      if (size == 0 && pos > 0) return DamagedResult(input, pos, extension);
      break;
    }
    const uint64_t end = EndWithin(pos, size, input.Size());
    // A box that runs past the input keeps nothing when it is the first box; a later one keeps
    // everything up to the input's end.
    if (end > input.Size()) return DamagedResult(input, pos == 0 ? 0 : input.Size(), extension);
    if (type == "moov") {
      seenMovie = true;
      // Content starts after the 16-byte header when the 32-bit size field is 1, and after 8 bytes
      // otherwise.
      movieContent = pos + (ReadBE32(header, 0) == 1 ? 16 : 8);
      movieEnd = end;
    }
    if (type == "mdat" || type == "moof") seenMedia = true;
    if (type == "meta") seenMeta = true;
    pos = end;
  }
  // `pos` is still 0 only when the very first box failed to parse, so no file is claimed.
  if (pos == 0) return NotThisTypeResult();
  const bool complete = image ? seenMeta : seenMovie && seenMedia;
  if (!complete) return DamagedResult(input, pos, extension);
  // The offsets are compared with `pos`, the end of the last walked box, so a moov that indexes
  // media past the carved end marks the file damaged.
  if (seenMovie && !ChunkOffsetsInside(input, movieContent, movieEnd, pos, 0)) return DamagedResult(input, pos, extension);
  return WholeResult(pos, extension);
}

}  // namespace vantrel
