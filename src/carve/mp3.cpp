#include "carve/mp3.h"

#include <array>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kId3Header = 10;
constexpr uint8_t kId3Footer = 0x10;
constexpr size_t kId3v1Size = 128;
// Fewer frames than this without a tag in front are too likely a chance match.
constexpr uint64_t kMinFrames = 8;

struct TFrame {
  uint32_t Length = 0;
  uint32_t Shape = 0;  // version, layer and sample rate bits, which stay the same through a stream
};

// A layer III frame header at the start of `bytes`, or a zero length.
TFrame ParseFrame(TBytes bytes) {
  static constexpr std::array<uint16_t, 16> kRateV1{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr std::array<uint16_t, 16> kRateV2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr std::array<uint32_t, 3> kSampleV1{44100, 48000, 32000};
  if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return {};
  const int version = (bytes[1] >> 3) & 0x03;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer = (bytes[1] >> 1) & 0x03;    // 1: layer III
  const int rateIndex = bytes[2] >> 4;
  const int sampleIndex = (bytes[2] >> 2) & 0x03;
  if (version == 1 || layer != 1 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return {};
  const uint32_t kbps = version == 3 ? kRateV1[rateIndex] : kRateV2[rateIndex];
  const uint32_t sampleRate = kSampleV1[sampleIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const uint32_t padding = (bytes[2] >> 1) & 0x01;
  const uint32_t samplesPer8 = version == 3 ? 144 : 72;
  TFrame frame;
  frame.Length = samplesPer8 * kbps * 1000 / sampleRate + padding;
  frame.Shape = (static_cast<uint32_t>(bytes[1]) & 0x1E) << 8 | (bytes[2] & 0x0C);
  return frame;
}

// The size of an ID3v2 tag at the start of `bytes`, header and footer included, or 0.
uint64_t Id3v2Size(TBytes bytes) {
  if (!HasAt(bytes, 0, "ID3") || bytes.size() < kId3Header || bytes[3] < 2 || bytes[3] > 4) return 0;
  uint64_t size = 0;
  for (size_t i = 6; i < 10; ++i) {
    if (bytes[i] & 0x80) return 0;
    size = (size << 7) | bytes[i];
  }
  return kId3Header + size + ((bytes[5] & kId3Footer) != 0 ? kId3Header : 0);
}

}  // namespace

bool MatchesMp3(TBytes head) {
  if (Id3v2Size(head) != 0) return true;
  const TFrame first = ParseFrame(head);
  if (first.Length == 0) return false;
  if (first.Length + 4 > head.size()) return true;
  const TFrame second = ParseFrame(head.subspan(first.Length));
  return second.Length != 0 && second.Shape == first.Shape;
}

TCarveResult WalkMp3(TCarveInput& input) {
  std::array<uint8_t, kId3Header> head{};
  if (!ReadExact(input, 0, head)) return NotThisTypeResult();
  uint64_t pos = Id3v2Size(head);
  const bool tagged = pos != 0;
  uint64_t frames = 0;
  uint32_t shape = 0;
  bool cut = false;
  for (;;) {
    std::array<uint8_t, 4> header{};
    if (!ReadExact(input, pos, header)) {
      cut = pos < input.Size() || (frames == 0 && tagged);
      break;
    }
    const TFrame frame = ParseFrame(header);
    if (frame.Length == 0 || (frames > 0 && frame.Shape != shape)) break;
    if (pos + frame.Length > input.Size()) {
      cut = true;
      break;
    }
    shape = frame.Shape;
    pos += frame.Length;
    ++frames;
  }
  if (frames == 0 || (!tagged && frames < kMinFrames)) return NotThisTypeResult();
  if (cut) return DamagedResult(input, pos, "mp3");
  std::array<uint8_t, 3> tag{};
  if (ReadExact(input, pos, tag) && HasAt(tag, 0, "TAG") && pos + kId3v1Size <= input.Size()) pos += kId3v1Size;
  return WholeResult(pos, "mp3");
}

}  // namespace vantrel
