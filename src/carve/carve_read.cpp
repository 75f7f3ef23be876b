/*
 * Reading helpers shared by the format walkers: bounded comparisons and exact reads, the result
 * builders, a windowed forward cursor, CRC-32 over memory or input ranges, and a raw-deflate
 * walker. Bounds are tested as offset <= size, then length <= size - offset, so no
 * offset-plus-length sum can wrap. TCarveCursor keeps one window and refills it at the position
 * whenever the position leaves it; InflateRaw decompresses through two fixed buffers and keeps
 * only counts and a CRC.
 */
#include "carve/carve_read.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vantrel {

namespace {
constexpr size_t kWindowSize = 64 * 1024;
}

bool HasAt(TBytes bytes, size_t pos, std::string_view text) {
  // Testing pos first keeps bytes.size() - pos from wrapping; an empty text matches at any pos up
  // to the size.
  if (pos > bytes.size() || text.size() > bytes.size() - pos) return false;
  return std::memcmp(bytes.data() + pos, text.data(), text.size()) == 0;
}

bool ReadExact(TCarveInput& input, uint64_t offset, std::span<uint8_t> out) {
  if (offset > input.Size() || out.size() > input.Size() - offset) return false;
  // Also false when Read returns fewer bytes than asked, even inside Size().
  return input.Read(offset, out) == out.size();
}

TCarveResult WholeResult(uint64_t length, std::string extension) {
  return {TCarveVerdict::Whole, length, std::move(extension)};
}

TCarveResult DamagedResult(TCarveInput& input, uint64_t length, std::string extension) {
  const uint64_t capped = std::min(length, input.Size());
  // A zero length, or an empty input, gives NotThisType rather than a zero-length damaged file.
  if (capped == 0) return NotThisTypeResult();
  return {TCarveVerdict::Damaged, capped, std::move(extension)};
}

TCarveResult NotThisTypeResult() { return {}; }

// The window is never larger than the input, so walking a small candidate stays cheap.
TCarveCursor::TCarveCursor(TCarveInput& input, uint64_t start)
    : FInput(input), FWindow(static_cast<size_t>(std::min<uint64_t>(kWindowSize, input.Size()))), FPos(start) {}

bool TCarveCursor::Fill() {
  // No read while the position is still inside the current window.
  if (FPos >= FWindowStart && FPos < FWindowStart + FWindowLen) return true;
  if (FPos >= FInput.Size()) return false;
  // The window is refilled starting at the position itself, so a Seek outside it simply drops the
  // old window.
  FWindowStart = FPos;
  const uint64_t left = FInput.Size() - FPos;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, FWindow.size()));
  FWindowLen = FInput.Read(FPos, std::span<uint8_t>(FWindow.data(), want));
  // A read that returns nothing is taken as the input's end.
  return FWindowLen > 0;
}

TBytes TCarveCursor::Ahead() {
  if (!Fill()) return {};
  const size_t at = static_cast<size_t>(FPos - FWindowStart);
  return TBytes(FWindow.data() + at, FWindowLen - at);
}

bool TCarveCursor::Take(std::span<uint8_t> out) {
  const uint64_t start = FPos;
  size_t done = 0;
  while (done < out.size()) {
    if (!Fill()) {
      // On failure the position goes back to where Take began; bytes already copied into out stay
      // there.
      FPos = start;
      return false;
    }
    const size_t at = static_cast<size_t>(FPos - FWindowStart);
    const size_t n = std::min(out.size() - done, FWindowLen - at);
    std::memcpy(out.data() + done, FWindow.data() + at, n);
    done += n;
    FPos += n;
  }
  return true;
}

bool TCarveCursor::Skip(uint64_t n) {
  // Moves without reading, so landing exactly at Size() succeeds and later reads there return
  // nothing.
  if (FPos > FInput.Size() || n > FInput.Size() - FPos) return false;
  FPos += n;
  return true;
}

uint32_t Crc32(uint32_t crc, TBytes bytes) {
  // zlib's crc32 takes a 32-bit length; feed it in pieces.
  uLong value = crc;
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t n = std::min<size_t>(bytes.size() - done, 1u << 30);
    value = crc32(value, bytes.data() + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(value);
}

bool Crc32Of(TCarveInput& input, uint64_t offset, uint64_t length, uint32_t& crc) {
  if (offset > input.Size() || length > input.Size() - offset) return false;
  std::array<uint8_t, 16384> buffer{};
  uint32_t value = 0;
  uint64_t done = 0;
  while (done < length) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    // A short read fails the whole range, and crc is left untouched.
    if (input.Read(offset + done, std::span<uint8_t>(buffer.data(), n)) != n) return false;
    value = Crc32(value, TBytes(buffer.data(), n));
    done += n;
  }
  crc = value;
  return true;
}

TInflated InflateRaw(TCarveInput& input, uint64_t offset, uint64_t limit) {
  TInflated result;
  z_stream stream{};
  // Negative window bits select a raw deflate stream with no zlib or gzip header.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return result;
  std::vector<uint8_t> in(kWindowSize);
  std::vector<uint8_t> out(kWindowSize);
  // Bytes that exist from offset, capped by limit; an offset at or past the end gives 0 and the
  // loop stops on its first refill.
  const uint64_t available = std::min(limit, input.Size() > offset ? input.Size() - offset : 0);
  uint64_t fed = 0;
  uint32_t crc = 0;
  for (;;) {
    if (stream.avail_in == 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(available - fed, in.size()));
      // Running out of input before the final block leaves Complete false.
      if (want == 0) break;
      const size_t got = input.Read(offset + fed, std::span<uint8_t>(in.data(), want));
      if (got == 0) break;
      fed += got;
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = out.size() - stream.avail_out;
    crc = Crc32(crc, TBytes(out.data(), produced));
    result.Produced += produced;
    if (status == Z_STREAM_END) {
      result.Complete = true;
      break;
    }
    // Z_BUF_ERROR with no input left just means more input is needed; with input still unused it
    // means no progress, so the walk stops.
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (status == Z_BUF_ERROR && stream.avail_in != 0) break;
  }
  // Bytes fed but still unused in the stream are taken off: 70000 fed with 100 unused gives
  // Consumed 69900.
  result.Consumed = fed - stream.avail_in;
  result.Crc = crc;
  inflateEnd(&stream);
  return result;
}

}  // namespace vantrel
