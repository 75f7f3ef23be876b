#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// What the reader child and recovery say to each other. The child first says whether it opened the
// image and its file system: one opened frame, or one cannot-open frame whose payload is the reason
// (and then it ends). Recovery writes one inode address per line ("N", "N-TYPE" or "N-TYPE-ID") to
// the child's standard input; the child answers each with frames on its standard output: any
// number of data frames, then one end or failure frame. A frame is a tag byte, a little-endian
// 32-bit payload length and the payload.
enum TReaderFrame : uint8_t {
  rfOpened = 'O',      // the file system is open; no payload
  rfCannotOpen = 'C',  // the image or its file system cannot be opened; the payload is the reason
  rfData = 'D',        // file content, in order
  rfEnd = 'E',         // the file was read to its end; the payload is a TReaderEnd, or empty
  rfFailure = 'F',     // the file could not be read; the payload is the reason
};

// The payload of an end frame: what the child learned of the file while reading it. An empty
// payload means every byte was read and the file had a block list. All values little-endian:
//   8 bytes  the count of bytes handed over as zeros because the source could not read them
//   1 byte   flags (kReaderEndNoBlockList)
//   then up to kMaxReaderEndRanges pairs of 8-byte values: the file offset and length of each
//   unreadable stretch, in file order (the count above covers those left out too).
constexpr size_t kReaderEndFixedSize = 9;
constexpr size_t kReaderEndRangeSize = 16;
constexpr size_t kMaxReaderEndRanges = 64;
// The file system kept no block list for the file: its listed size came back as zeros.
constexpr uint8_t kReaderEndNoBlockList = 0x01;

constexpr size_t kReaderFrameHeaderSize = 5;
// Larger frames are never sent; a header that claims one means the stream is broken.
constexpr uint32_t kMaxReaderFramePayload = 1u << 20;
// Longer request lines are never sent.
constexpr size_t kMaxReaderRequestLine = 64;

}  // namespace vantrel
