/*
 * Finds a FLAC stream's end by parsing its frame structure without producing audio. WalkFlac reads
 * the magic and STREAMINFO, steps over metadata blocks by their lengths, then walks frames with
 * TBitReader until the STREAMINFO sample total is reached or a frame fails. WalkFrame checks each
 * header's CRC-8 and each frame's CRC-16, both fed by TBitReader as it loads bytes, and skips
 * subframes through SkipSubframe and SkipResidual. The result is whole only when at least one
 * frame was walked and any known total was met exactly.
 */
#include "carve/flac.h"

#include <array>
#include <bit>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kMagicSize = 4;
constexpr uint8_t kLastBlock = 0x80;
constexpr uint8_t kStreamInfo = 0;
constexpr uint32_t kStreamInfoSize = 34;
constexpr uint8_t kInvalidBlockType = 127;

struct TStreamInfo {
  uint32_t SampleRate = 0;
  uint32_t Channels = 0;
  uint32_t BitsPerSample = 0;
  uint64_t TotalSamples = 0;  // 0: not known
};

// MSB-first bits over the input; reading past the end sets Failed and yields zeros.
class TBitReader {
 public:
  TBitReader(TCarveInput& input, uint64_t pos) : FCursor(input, pos) {}

  // Starts again at a byte, with both checksums cleared.
  void Restart(uint64_t pos) {
    FCursor.Seek(pos);
    FLeft = 0;
    FCrc8 = 0;
    FCrc16 = 0;
    Failed = false;
  }

  uint64_t Bits(uint32_t n) {
    uint64_t value = 0;
    // Bits are taken most significant first; Bits(0) is 0 and reads nothing.
    for (uint32_t i = 0; i < n; ++i) value = (value << 1) | Bit();
    return value;
  }

  uint32_t Bit() {
    if (FLeft == 0) {
      const int byte = FCursor.Next();
      if (byte < 0) {
        Failed = true;
        return 0;
      }
      FByte = static_cast<uint8_t>(byte);
      FLeft = 8;
      // Both checksums take each byte as it is loaded, so they cover every byte touched since
      // Restart, including one only partly read.
      FCrc8 = Crc8Step(FCrc8, FByte);
      FCrc16 = Crc16Step(FCrc16, FByte);
    }
    --FLeft;
    return (FByte >> FLeft) & 1u;
  }

  // Zero bits up to the next one bit, which is taken too.
  uint64_t Unary(uint64_t limit) {
    uint64_t zeros = 0;
    while (!Failed && zeros <= limit) {
      // When all bits left in the current byte are zero they are counted at once, e.g. five left
      // and all zero adds 5.
      if (FLeft > 0 && (FByte & ((1u << FLeft) - 1)) == 0) {
        zeros += FLeft;
        FLeft = 0;
        continue;
      }
      if (Bit() == 1) return zeros;
      ++zeros;
    }
    // Passing limit also sets Failed, so a long run of zero bytes ends the walk instead of
    // looping.
    Failed = true;
    return zeros;
  }

  // Drops the rest of the current byte; the next Bit loads the following byte.
  void AlignToByte() { FLeft = 0; }
  uint64_t BytePosition() const { return FCursor.Position(); }
  uint8_t Crc8() const { return FCrc8; }
  uint16_t Crc16() const { return FCrc16; }
  bool Failed = false;

 private:
  static uint8_t Crc8Step(uint8_t crc, uint8_t byte) {
    crc ^= byte;
    // CRC-8 with polynomial 0x07, most significant bit first, as FLAC frame headers use; it starts
    // from 0.
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    return crc;
  }
  static uint16_t Crc16Step(uint16_t crc, uint8_t byte) {
    crc ^= static_cast<uint16_t>(byte << 8);
    // CRC-16 with polynomial 0x8005, most significant bit first, as FLAC frame footers use.
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    return crc;
  }

  TCarveCursor FCursor;
  uint8_t FByte = 0;
  uint32_t FLeft = 0;
  uint8_t FCrc8 = 0;
  uint16_t FCrc16 = 0;
};

bool SkipResidual(TBitReader& bits, uint32_t blockSize, uint32_t predictorOrder) {
  const uint64_t method = bits.Bits(2);
  // Method 0 gives 4-bit Rice parameters and method 1 gives 5-bit ones; an all-ones parameter
  // escapes to raw samples.
  if (method > 1) return false;
  const uint32_t paramBits = method == 0 ? 4 : 5;
  const uint32_t escape = (1u << paramBits) - 1;
  const uint32_t order = static_cast<uint32_t>(bits.Bits(4));
  const uint32_t partitions = 1u << order;
  // The block must split into 2^order equal partitions, and the first must hold at least the
  // warm-up samples: block 4096 at order 4 gives 256 per partition.
  if ((blockSize >> order) < predictorOrder || (blockSize >> order) << order != blockSize) return false;
  for (uint32_t p = 0; p < partitions && !bits.Failed; ++p) {
    // The warm-up samples were already read before the residual, so the first partition holds that
    // many fewer.
    const uint32_t samples = (blockSize >> order) - (p == 0 ? predictorOrder : 0);
    const uint32_t param = static_cast<uint32_t>(bits.Bits(paramBits));
    if (param == escape) {
      const uint32_t rawBits = static_cast<uint32_t>(bits.Bits(5));
      for (uint32_t i = 0; i < samples && !bits.Failed; ++i) bits.Bits(rawBits);
      continue;
    }
    for (uint32_t i = 0; i < samples && !bits.Failed; ++i) {
      // A quotient this large never comes from a real encoder.
      bits.Unary(uint64_t{1} << 20);
      bits.Bits(param);
    }
  }
  return !bits.Failed;
}

bool SkipSubframe(TBitReader& bits, uint32_t blockSize, uint32_t sampleBits) {
  // The first bit is padding and must be zero.
  if (bits.Bit() != 0) return false;
  const uint32_t type = static_cast<uint32_t>(bits.Bits(6));
  if (bits.Bit() == 1) {
    // A set flag means wasted bits, counted in unary plus one and taken off the sample width: 16
    // bits with a unary 2 leaves 13.
    const uint64_t wasted = bits.Unary(sampleBits) + 1;
    if (wasted >= sampleBits) return false;
    sampleBits -= static_cast<uint32_t>(wasted);
  }
  // Type 0 is one constant sample, 1 is blockSize raw samples, 8 to 12 a fixed predictor of order
  // 0 to 4, and 32 upward LPC of order 1 to 32; other types are rejected.
  if (type == 0) {
    bits.Bits(sampleBits);
  } else if (type == 1) {
    for (uint32_t i = 0; i < blockSize && !bits.Failed; ++i) bits.Bits(sampleBits);
  } else if (type >= 8 && type <= 12) {
    const uint32_t order = type - 8;
    for (uint32_t i = 0; i < order; ++i) bits.Bits(sampleBits);
    return SkipResidual(bits, blockSize, order);
  } else if (type >= 32) {
    const uint32_t order = type - 31;
    for (uint32_t i = 0; i < order; ++i) bits.Bits(sampleBits);
    const uint32_t precision = static_cast<uint32_t>(bits.Bits(4)) + 1;
    // The 4-bit field plus one; an all-ones field gives 16 and is invalid.
    if (precision == 16) return false;
    // The 5-bit coefficient shift; its value is not needed to skip the samples.
    bits.Bits(5);
    for (uint32_t i = 0; i < order; ++i) bits.Bits(precision);
    return SkipResidual(bits, blockSize, order);
  } else {
    return false;
  }
  return !bits.Failed;
}

// Walks one frame at `pos`; its sample count goes to `samples` and `pos` moves past it.
bool WalkFrame(TBitReader& bits, const TStreamInfo& info, uint64_t& pos, uint32_t& samples) {
  // Sample width by size code; 0 means STREAMINFO's width and 3 is rejected before this table is
  // read.
  static constexpr std::array<uint32_t, 8> kSampleBits{0, 8, 12, 0, 16, 20, 24, 32};
  bits.Restart(pos);
  // A 14-bit sync code followed by a reserved bit that must be zero.
  if (bits.Bits(15) != 0x7FFC) return false;
  bits.Bit();  // fixed or variable block size
  const uint32_t blockCode = static_cast<uint32_t>(bits.Bits(4));
  const uint32_t rateCode = static_cast<uint32_t>(bits.Bits(4));
  const uint32_t channelCode = static_cast<uint32_t>(bits.Bits(4));
  const uint32_t sizeCode = static_cast<uint32_t>(bits.Bits(3));
  // The reserved bit must be zero, and block code 0, rate code 15, channel codes above 10 and size
  // code 3 are rejected.
  if (bits.Bit() != 0 || blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3) return false;
  // The frame or sample number, UTF-8 style.
  const uint32_t lead = static_cast<uint32_t>(bits.Bits(8));
  // The leading ones of the first byte give the byte count: 0xE2 has three, so two continuation
  // bytes of the form 10xxxxxx follow; a single leading one is a continuation byte and cannot
  // lead.
  const int extra = std::countl_one(static_cast<uint8_t>(lead));
  if (extra == 1 || extra > 7) return false;
  for (int i = 1; i < extra; ++i) {
    if (bits.Bits(2) != 2) return false;
    bits.Bits(6);
  }
  uint32_t blockSize = 0;
  // E.g. code 3 gives 576 << 1 = 1152, code 10 gives 256 << 2 = 1024, and codes 6 and 7 read the
  // size, less one, after the frame number.
  if (blockCode == 1) blockSize = 192;
  else if (blockCode <= 5) blockSize = 576u << (blockCode - 2);
  else if (blockCode == 6) blockSize = static_cast<uint32_t>(bits.Bits(8)) + 1;
  else if (blockCode == 7) blockSize = static_cast<uint32_t>(bits.Bits(16)) + 1;
  else blockSize = 256u << (blockCode - 8);
  // Rate codes 12 to 14 carry an explicit rate that only needs to be stepped over.
  if (rateCode == 12) bits.Bits(8);
  else if (rateCode == 13 || rateCode == 14) bits.Bits(16);
  // The header ends on a byte boundary, so at this point the running CRC-8 covers the header but
  // not the CRC byte that follows.
  const uint8_t expected = bits.Crc8();
  if (bits.Bits(8) != expected || bits.Failed) return false;
  const uint32_t sampleBits = sizeCode == 0 ? info.BitsPerSample : kSampleBits[sizeCode];
  if (sampleBits == 0) return false;
  // Codes 0 to 7 are 1 to 8 independent channels; 8 to 10 are two decorrelated stereo channels.
  const uint32_t channels = channelCode < 8 ? channelCode + 1 : 2;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    // The side channel of a stereo decorrelation carries one bit more.
    const bool side = (channelCode == 8 && ch == 1) || (channelCode == 9 && ch == 0) || (channelCode == 10 && ch == 1);
    if (!SkipSubframe(bits, blockSize, sampleBits + (side ? 1 : 0))) return false;
  }
  bits.AlignToByte();
  bits.Bits(16);
  // Reading the stored CRC-16 into the running one leaves zero when the frame is intact.
  if (bits.Failed || bits.Crc16() != 0) return false;
  // After the footer the cursor sits at the next frame's first byte.
  pos = bits.BytePosition();
  samples = blockSize;
  return true;
}

}  // namespace

bool MatchesFlac(TBytes head) {
  // The first metadata block, ignoring its last-block flag, must be STREAMINFO with length 34.
  return HasAt(head, 0, "fLaC") && (ReadU8(head, 4) & 0x7F) == kStreamInfo &&
         ReadBEUnsigned(head, 5, 3) == kStreamInfoSize;
}

TCarveResult WalkFlac(TCarveInput& input) {
  // 42 bytes: the magic, the first block header and STREAMINFO.
  std::array<uint8_t, kMagicSize + 4 + kStreamInfoSize> head{};
  if (!ReadExact(input, 0, head) || !MatchesFlac(head)) return NotThisTypeResult();
  const TBytes info(head.data() + 8, kStreamInfoSize);
  TStreamInfo stream;
  // Sample rate (20 bits), channels - 1 (3), bits per sample - 1 (5), total samples (36).
  const uint64_t packed = ReadBE64(info, 10);
  stream.SampleRate = static_cast<uint32_t>(packed >> 44);
  stream.Channels = static_cast<uint32_t>((packed >> 41) & 0x07) + 1;
  stream.BitsPerSample = static_cast<uint32_t>((packed >> 36) & 0x1F) + 1;
  stream.TotalSamples = packed & 0xFFFFFFFFFull;
  // A zero sample rate, or fewer than 4 bits per sample, is rejected.
  if (stream.SampleRate == 0 || stream.BitsPerSample < 4) return NotThisTypeResult();
  uint64_t pos = kMagicSize;
  for (;;) {
    std::array<uint8_t, 4> block{};
    if (!ReadExact(input, pos, block) || (block[0] & 0x7F) == kInvalidBlockType) return NotThisTypeResult();
    // Each block header is a type byte with the last-block flag and a 24-bit length; STREAMINFO
    // moves pos from 4 to 42. A length past the input fails at the next read or the test below.
    pos += 4 + ReadBEUnsigned(block, 1, 3);
    if ((block[0] & kLastBlock) != 0) break;
  }
  if (pos > input.Size()) return NotThisTypeResult();
  uint64_t decoded = 0;
  uint64_t frames = 0;
  TBitReader bits(input, pos);
  // A total of 0 means unknown, so frames are walked until one fails to parse.
  while (stream.TotalSamples == 0 || decoded < stream.TotalSamples) {
    uint32_t samples = 0;
    if (!WalkFrame(bits, stream, pos, samples)) break;
    decoded += samples;
    ++frames;
  }
  if (frames == 0) return DamagedResult(input, pos, "flac");
  // A known total that the frames undershoot or overshoot marks the stream as cut or broken at
  // pos.
  if (stream.TotalSamples != 0 && decoded != stream.TotalSamples) return DamagedResult(input, pos, "flac");
  return WholeResult(pos, "flac");
}

}  // namespace vantrel
