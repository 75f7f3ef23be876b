#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/process_runner.h"

namespace vantrel {

// One name the reader child listed.
struct TListedEntry {
  std::string Path;   // from the folder the listing began in, "/" first; ":STREAM" after a named stream
  std::string Inode;  // N or N-TYPE-ID
  std::string Mode;   // e.g. r/rrwxrwxrwx, d/drwxr-xr-x, -/----------
  int64_t Size = 0;
  int64_t ModTime = 0;       // Unix seconds; 0 when unknown
  uint32_t ModTimeNano = 0;  // nanoseconds past ModTime
  bool Deleted = false;
  bool ContentReused = false;  // deleted name whose metadata belongs to another file now
  bool NoBlockList = false;    // deleted name whose file has a size and no block list: its content is gone
};

// What a listing gave: the entries in the order listed and, when the walk broke off or the child
// could not open the file system or ended early, why (the entries before stand).
struct TListing {
  std::vector<TListedEntry> Entries;
  std::string Error;
};

// One frame of the reader child's answer.
struct TReaderAnswerFrame {
  uint8_t Tag = 0;
  std::vector<uint8_t> Payload;
};
enum class TFrameRead : uint8_t { Read, Ended, Malformed };
// Reads the next frame from the child's output `fd`: Ended when the output ends first, Malformed
// when its header claims more than a frame may hold.
TFrameRead ReadReaderFrame(int fd, TReaderAnswerFrame& frame);

// Reads the payload of an entry frame; false when it breaks the layout.
bool DecodeListedEntry(std::span<const uint8_t> payload, TListedEntry& out);

// Starts the reader with `args` (ReaderArguments), asks it for `request` (a listing request line,
// src/reader/reader_protocol.h) and collects its answer. A stop (TTSKRunner::Stop) ends the listing
// with what it had. Throws only when the child cannot be started.
TListing ListWithReader(TTSKRunner& runner, const std::vector<std::string>& args, const std::string& request);

// The unallocated blocks of a file system as the reader child's library sees them.
struct TFreeSpace {
  struct TRun {
    uint64_t First = 0;  // block number, block 0 at the file system's first byte
    uint64_t Count = 0;
  };
  std::string FileSystem;  // the library's name of its type, e.g. "ext4"
  uint32_t BlockSize = 0;
  std::vector<TRun> Free;  // in order, not overlapping
  std::string Error;       // why the map could not be had; Free is then empty
};

// Adds the runs of one free-space frame; false when the payload breaks the layout or disagrees
// with the frames before it.
bool DecodeFreeSpace(std::span<const uint8_t> payload, TFreeSpace& into);

// Starts the reader with `args` and asks it for the unallocated blocks of the file system it opens.
// Throws only when the child cannot be started.
TFreeSpace FreeSpaceWithReader(TTSKRunner& runner, const std::vector<std::string>& args);

// The request for the deleted names below the root (`folder` empty) or a folder, recursively.
std::string DeletedNamesRequest(const std::string& folder);
// The request for every name, in use or deleted, below the root or a folder, recursively.
std::string AllNamesRequest(const std::string& folder);
// The request for the names in use in one folder (the root when `folder` is empty).
std::string FolderNamesRequest(const std::string& folder);

}  // namespace vantrel
