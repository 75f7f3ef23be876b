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
//
// A line that begins with a listing letter asks for names instead: "L" or "L N" lists the deleted
// entries below the root or folder N, recursively, orphans under "$OrphanFiles" included; "A N"
// lists the names in use in folder N (the root without N), without going deeper. The
// child answers with one entry frame per name, then an end frame, or a failure frame when the walk
// broke off (the entries sent before it stand).
enum TReaderFrame : uint8_t {
  rfOpened = 'O',      // the file system is open; no payload
  rfCannotOpen = 'C',  // the image or its file system cannot be opened; the payload is the reason
  rfData = 'D',        // file content, in order
  rfEnd = 'E',         // the file was read to its end; the payload is a TReaderEnd, or empty
  rfFailure = 'F',     // the file could not be read; the payload is the reason
  rfEntry = 'R',       // one listed name; the payload is laid out as below
};

// The payload of an entry frame, little-endian:
//   1 byte   flags (kListedNameDeleted, kListedContentReused)
//   8 bytes  size (of the stream, when the entry names one)
//   8 bytes  modification time, signed Unix seconds
//   4 bytes  nanoseconds past that second (0 to 999,999,999)
//   1 byte   length of the mode text, then the mode text ("r/rrwxrwxrwx": type by name / by metadata)
//   1 byte   length of the address, then the address ("N" or "N-TYPE-ID")
//   the rest the path from the root, "/" first, ":STREAM" after a named stream, as stored (UTF-8)
constexpr uint8_t kListedNameDeleted = 0x01;
constexpr uint8_t kListedContentReused = 0x02;
constexpr size_t kListedEntryFixedSize = 21;
constexpr char kListDeletedRequest = 'L';
constexpr char kListFolderRequest = 'A';
constexpr char kListAllRequest = 'E';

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
