#include "carve/jpeg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kApp2 = 0xE2;
// A run of zero bytes this long in entropy-coded data is most likely empty space after a cut file:
// if the walk breaks later, the useful part ends where the run began. A flat image can code this
// many zero bytes, so the walk goes on, up to a run no real image has.
constexpr uint64_t kZeroRunSuspect = 8192;
constexpr uint64_t kZeroRunEnd = uint64_t{1} << 20;

bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that carry a length-prefixed segment in a JPEG stream.
bool IsSegmentMarker(uint8_t marker) {
  return IsStartOfFrame(marker) || marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC ||
         marker == 0xDD || marker == 0xDE || marker == 0xDF || marker == kSos || (marker >= 0xE0 && marker <= 0xEF) ||
         marker == 0xFE;
}

// Multi-picture files (MPF) carry further JPEG images after the first one's end; an index in an
// APP2 segment gives each image's size and its offset from the index's TIFF header.
constexpr std::string_view kMpfId{"MPF\0", 4};
constexpr uint16_t kTagMpEntry = 0xB002;
constexpr size_t kMpEntrySize = 16;
constexpr uint32_t kMaxMpImages = 64;

struct TMpfImage {
  uint64_t Offset = 0;  // from the primary image's start
  uint64_t Size = 0;
};

// The images other than the primary that an MPF segment's payload lists; `payloadAt` is where the
// payload lies in the file.
std::vector<TMpfImage> ParseMpfIndex(TBytes payload, uint64_t payloadAt) {
  std::vector<TMpfImage> images;
  if (!HasAt(payload, 0, kMpfId)) return images;
  const TBytes tiff = payload.subspan(kMpfId.size());
  const bool big = HasAt(tiff, 0, std::string_view("MM\0*", 4));
  if (!big && !HasAt(tiff, 0, std::string_view("II*\0", 4))) return images;
  auto u16 = [&](int64_t at) -> uint32_t { return big ? ReadBE16(tiff, at) : ReadLE16(tiff, at); };
  auto u32 = [&](int64_t at) -> uint32_t { return big ? ReadBE32(tiff, at) : ReadLE32(tiff, at); };
  const int64_t ifd = u32(4);
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t entry = ifd + 2 + 12 * static_cast<int64_t>(i);
    if (!FitsAt(tiff, entry, 12)) break;
    if (u16(entry) != kTagMpEntry) continue;
    const uint32_t bytes = u32(entry + 4);
    const int64_t list = u32(entry + 8);
    const uint32_t n = std::min<uint32_t>(bytes / kMpEntrySize, kMaxMpImages);
    for (uint32_t k = 0; k < n; ++k) {
      const int64_t at = list + static_cast<int64_t>(k * kMpEntrySize);
      if (!FitsAt(tiff, at, kMpEntrySize)) break;
      const uint32_t offset = u32(at + 8);
      if (offset == 0) continue;  // the primary image
      images.push_back({payloadAt + kMpfId.size() + offset, u32(at + 4)});
    }
    break;
  }
  return images;
}

// A window on another input: an image an MPF index lists, walked on its own.
class TWindowInput : public TCarveInput {
 public:
  TWindowInput(TCarveInput& input, uint64_t start, uint64_t size) : FInput(input), FStart(start), FSize(size) {}
  uint64_t Size() const override { return FSize; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= FSize) return 0;
    return FInput.Read(FStart + offset, out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), FSize - offset))));
  }

 private:
  TCarveInput& FInput;
  uint64_t FStart;
  uint64_t FSize;
};

// The index of the first byte set in a word read from memory.
size_t FirstSetByte(uint64_t word) {
  return static_cast<size_t>(std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                          : std::countl_zero(word)) / 8;
}

// How many bytes of entropy-coded data can be passed over at once: those before the first 0xFF that
// is not a stuffed 0xFF 0x00 (a marker, a restart or fill bytes), or before a run of zeros that fills
// a whole 16-byte block (every run long enough to matter does). Blocks are compared whole, which keeps
// the walk of a large photo near the speed of a read.
size_t PlainEntropyBytes(TBytes bytes) {
  using TBlock = uint8_t __attribute__((vector_size(16)));
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + sizeof(TBlock) < n; i += sizeof(TBlock)) {
    TBlock block, following;
    std::memcpy(&block, bytes.data() + i, sizeof block);
    std::memcpy(&following, bytes.data() + i + 1, sizeof following);
    const auto marks = (block == 0xFF) & (following != 0);
    uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    if (halves[0] != 0) return i + FirstSetByte(halves[0]);
    if (halves[1] != 0) return i + 8 + FirstSetByte(halves[1]);
    std::memcpy(halves, &block, sizeof halves);
    if ((halves[0] | halves[1]) == 0) {
      while (i > 0 && bytes[i - 1] == 0) --i;
      // The zero after a 0xFF is stuffed, not part of the run.
      return i > 0 && bytes[i - 1] == 0xFF ? i + 1 : i;
    }
  }
  // The last bytes one at a time; a 0xFF whose next byte is not here yet ends the step.
  for (; i < n; ++i)
    if (bytes[i] == 0xFF && (i + 1 == n || bytes[i + 1] != 0)) return i;
  return n;
}

size_t LeadingZeroBytes(TBytes bytes) {
  return static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }) -
                             bytes.begin());
}

// The zeros `bytes` end in, leaving out one stuffed after a 0xFF.
size_t TrailingZeroBytes(TBytes bytes) {
  const auto last = std::find_if(bytes.rbegin(), bytes.rend(), [](uint8_t b) { return b != 0; });
  const size_t zeros = static_cast<size_t>(last - bytes.rbegin());
  return zeros > 0 && last != bytes.rend() && *last == 0xFF ? zeros - 1 : zeros;
}

TCarveResult WalkImage(TCarveInput& input, bool followMpf);

// The file's end once the images an MPF index lists are there and whole after the primary's end.
TCarveResult WithMpfImages(TCarveInput& input, uint64_t primaryEnd, const std::vector<TMpfImage>& images) {
  uint64_t end = primaryEnd;
  for (const TMpfImage& image : images) {
    const uint64_t imageEnd = EndWithin(image.Offset, image.Size, input.Size());
    if (image.Offset < primaryEnd || imageEnd > input.Size()) return DamagedResult(input, primaryEnd, "jpg");
    TWindowInput window(input, image.Offset, image.Size);
    const TCarveResult result = WalkImage(window, false);
    if (result.Verdict != TCarveVerdict::Whole) return DamagedResult(input, primaryEnd, "jpg");
    end = std::max(end, imageEnd);
  }
  return WholeResult(end, "jpg");
}

}  // namespace

bool MatchesJpeg(TBytes head) {
  if (head.size() < 4 || head[0] != 0xFF || head[1] != kSoi || head[2] != 0xFF) return false;
  const uint8_t first = head[3];
  return (first >= 0xE0 && first <= 0xEF) || first == 0xDB || first == 0xC4 || first == 0xFE || first == 0xC0 ||
         first == 0xDD;
}

TCarveResult WalkJpeg(TCarveInput& input) { return WalkImage(input, true); }

namespace {

TCarveResult WalkImage(TCarveInput& input, bool followMpf) {
  std::array<uint8_t, 4> head{};
  if (!ReadExact(input, 0, head) || !MatchesJpeg(head)) return NotThisTypeResult();
  TCarveCursor cursor(input, 2);
  bool seenFrame = false;
  bool seenScan = false;
  std::vector<TMpfImage> mpfImages;
  // Where the stream stops making sense: the useful part of a damaged file ends there.
  uint64_t emptyFrom = UINT64_MAX;
  auto broken = [&](uint64_t at) {
    return seenFrame && seenScan ? DamagedResult(input, std::min(at, emptyFrom), "jpg") : NotThisTypeResult();
  };
  for (;;) {
    const uint64_t markerAt = cursor.Position();
    if (cursor.Next() != 0xFF) return broken(markerAt);
    int marker = cursor.Next();
    while (marker == 0xFF) marker = cursor.Next();
    if (marker < 0) return broken(markerAt);
    if (marker == kEoi) {
      if (!seenFrame || !seenScan) return NotThisTypeResult();
      if (!mpfImages.empty()) return WithMpfImages(input, cursor.Position(), mpfImages);
      return WholeResult(cursor.Position(), "jpg");
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (!IsSegmentMarker(static_cast<uint8_t>(marker))) return broken(markerAt);
    std::array<uint8_t, 2> lengthBytes{};
    if (!cursor.Take(lengthBytes)) return broken(markerAt);
    const uint16_t length = ReadBE16(lengthBytes, 0);
    if (length < 2) return broken(markerAt);
    if (IsStartOfFrame(static_cast<uint8_t>(marker))) {
      // Precision, height, width, component count, then three bytes per component.
      std::array<uint8_t, 6> frame{};
      if (length < 8 || !cursor.Take(frame)) return broken(markerAt);
      const uint8_t components = frame[5];
      if (components == 0 || length != 8 + 3 * components || ReadBE16(frame, 3) == 0) return broken(markerAt);
      seenFrame = true;
      if (!cursor.Skip(length - 8u)) return broken(input.Size());
      continue;
    }
    if (marker == kApp2 && followMpf && mpfImages.empty()) {
      std::vector<uint8_t> payload(length - 2u);
      if (ReadExact(input, cursor.Position(), payload)) mpfImages = ParseMpfIndex(payload, cursor.Position());
    }
    if (!cursor.Skip(length - 2u)) return broken(seenScan ? input.Size() : markerAt);
    if (marker != kSos) continue;
    if (!seenFrame) return broken(markerAt);
    seenScan = true;
    // Entropy-coded data: a 0xFF is followed by a stuffed 0x00, a restart marker, fill bytes, or
    // the marker that ends the scan.
    uint64_t zeroRun = 0;
    for (;;) {
      const TBytes ahead = cursor.Ahead();
      if (ahead.empty()) return broken(input.Size());
      const size_t zeros = LeadingZeroBytes(ahead);
      if (zeros > 0) {
        zeroRun += zeros;
        const uint64_t runStart = cursor.Position() + zeros - zeroRun;
        if (zeroRun >= kZeroRunSuspect) emptyFrom = std::min(emptyFrom, runStart);
        if (zeroRun >= kZeroRunEnd) return broken(runStart);
        cursor.Seek(cursor.Position() + zeros);
        continue;
      }
      const size_t plain = PlainEntropyBytes(ahead);
      if (plain > 0) {
        // A run of zeros the step ended in goes on in what follows.
        zeroRun = TrailingZeroBytes(ahead.first(plain));
        cursor.Seek(cursor.Position() + plain);
        continue;
      }
      zeroRun = 0;
      cursor.Next();
      int next = cursor.Peek();
      while (next == 0xFF) {
        cursor.Next();
        next = cursor.Peek();
      }
      if (next < 0) return broken(input.Size());
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        cursor.Next();
        continue;
      }
      cursor.Seek(cursor.Position() - 1);
      break;
    }
  }
}

}  // namespace

}  // namespace vantrel
