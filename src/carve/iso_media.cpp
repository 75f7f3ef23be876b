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
  return {reinterpret_cast<const char*>(head.data()) + 8, 4};
}

bool IsHeifBrand(std::string_view brand) {
  return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
         brand == "hevx" || brand == "mif1" || brand == "msf1" || brand == "avif" || brand == "avis";
}

bool IsFtyp(TBytes head) {
  const uint32_t size = ReadBE32(head, 0);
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
    if (end > input.Size()) return DamagedResult(input, pos == 0 ? 0 : input.Size(), extension);
    if (type == "moov") seenMovie = true;
    if (type == "mdat" || type == "moof") seenMedia = true;
    if (type == "meta") seenMeta = true;
    pos = end;
  }
  if (pos == 0) return NotThisTypeResult();
  const bool complete = image ? seenMeta : seenMovie && seenMedia;
  if (!complete) return DamagedResult(input, pos, extension);
  return WholeResult(pos, extension);
}

}  // namespace vantrel
