#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// What the reader child and recovery say to each other. Recovery writes one inode address per line
// ("N", "N-TYPE" or "N-TYPE-ID") to the child's standard input; the child answers each with frames
// on its standard output: any number of data frames, then one end or failure frame. A frame is a
// tag byte, a little-endian 32-bit payload length and the payload.
enum TReaderFrame : uint8_t {
  rfData = 'D',     // file content, in order
  rfEnd = 'E',      // the file was read to its end; no payload
  rfFailure = 'F',  // the file could not be read; the payload is the reason
};

constexpr size_t kReaderFrameHeaderSize = 5;
// Larger frames are never sent; a header that claims one means the stream is broken.
constexpr uint32_t kMaxReaderFramePayload = 1u << 20;
// Longer request lines are never sent.
constexpr size_t kMaxReaderRequestLine = 64;

}  // namespace vantrel
