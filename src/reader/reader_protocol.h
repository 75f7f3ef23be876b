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
// broke off (the entries sent before it stand). "U" asks for the file system's unallocated blocks:
// free-space frames, then an end frame.
//
// "N carved:OFFSET+LENGTH[,OFFSET+LENGTH]" asks for the name a carved file's content gives (the
// extents are byte ranges of the image): the child answers with one name frame, whose payload is
// the name (UTF-8, empty where the content gives none). Started with kImageOnlySwitch the child
// opens the image but no file system, says it opened, and answers only these.
enum TReaderFrame : uint8_t {
  rfOpened = 'O',      // the file system is open; no payload
  rfCannotOpen = 'C',  // the image or its file system cannot be opened; the payload is the reason
  rfData = 'D',        // file content, in order
  rfEnd = 'E',         // the file was read to its end; the payload is a TReaderEnd, or empty
  rfFailure = 'F',     // the file could not be read; the payload is the reason
  rfEntry = 'R',       // one listed name; the payload is laid out as below
  rfFreeSpace = 'U',   // unallocated blocks of the file system; the payload is laid out as below
  rfName = 'N',        // the name a carved file's content gives
  rfExtents = 'X',     // where the next stretches of a file lie in the image; laid out as below
};

// The payload of an entry frame, little-endian:
//   1 byte   flags (kListedNameDeleted, kListedContentReused, kListedNoBlockList)
//   8 bytes  size (of the stream, when the entry names one)
//   8 bytes  modification time, signed Unix seconds
//   4 bytes  nanoseconds past that second (0 to 999,999,999)
//   1 byte   length of the mode text, then the mode text ("r/rrwxrwxrwx": type by name / by metadata)
//   1 byte   length of the address, then the address ("N" or "N-TYPE-ID")
//   the rest the path from the root, "/" first, ":STREAM" after a named stream, as stored (UTF-8)
constexpr uint8_t kListedNameDeleted = 0x01;
constexpr uint8_t kListedContentReused = 0x02;
// A deleted name whose file has a size but no block list (ext4 clears a deleted file's block map):
// a read would give only zeros, the way kReaderEndNoBlockList says after the fact.
constexpr uint8_t kListedNoBlockList = 0x04;
constexpr size_t kListedEntryFixedSize = 21;
constexpr char kListDeletedRequest = 'L';
constexpr char kListFolderRequest = 'A';
constexpr char kListAllRequest = 'E';
constexpr char kNameRequest = 'N';
constexpr const char* kImageOnlySwitch = "-c";

// The payload of a free-space frame, little-endian:
//   4 bytes  block size in bytes
//   1 byte   length of the file system's type name, then the name as the library gives it ("ext4")
//   then pairs of 8-byte values: the first block of a run of unallocated blocks and the run's
//   length in blocks, block 0 being the file system's first byte; runs in ascending order. For NTFS,
//   FAT32 and exFAT, whose maps the deep scan reads itself, one frame with no runs: the name alone
constexpr char kFreeSpaceRequest = 'U';
constexpr size_t kFreeSpaceFixedSize = 5;
constexpr size_t kFreeSpaceRunSize = 16;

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

// A line "M ADDRESS" asks for a file the way a plain address does, from a recovery that can read the
// image itself. Where the child reads a plain image file or device and the file's content lies in
// whole blocks of it, the child answers with extents frames instead of data frames: the recovery
// reads those bytes from the image with large reads of its own, past the pipe. Each extent is a
// pair of little-endian 8-byte values, the image byte offset and the length; the offset
// kExtentZeros stands for zeros (a hole, or bytes past what the file system says was written). The
// extents follow each other in file order; the end frame says nothing of unreadable sectors then,
// as the child read none of them.
constexpr char kReadMappedRequest = 'M';
constexpr size_t kExtentSize = 16;
constexpr uint64_t kExtentZeros = UINT64_MAX;

constexpr size_t kReaderFrameHeaderSize = 5;
// Larger frames are never sent; a header that claims one means the stream is broken.
constexpr uint32_t kMaxReaderFramePayload = 1u << 20;
// Longer request lines are never sent (a name request with two extents fits).
constexpr size_t kMaxReaderRequestLine = 128;

}  // namespace vantrel
