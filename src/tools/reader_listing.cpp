/*
 * Talks to the reader child through framed answers. Each request starts a new child, sends one
 * line and reads frames until an end or failure frame or the end of the output. Each frame is a
 * tag byte, then a four-byte little-endian payload size, then the payload. AskReader runs that
 * exchange and hands the data frames to a decoder: DecodeListedEntry for name listings and
 * DecodeFreeSpace for the free-block map. Every number in a payload is little-endian and is read
 * by ReadLe.
 */
#include "tools/reader_listing.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include <fmt/printf.h>

#include "platform/fd_io.h"
#include "reader/reader_protocol.h"
#include "scan/text.h"
#include "tools/process_runner.h"

namespace vantrel {

namespace {

// Byte i weighs 256^i, so the bytes 01 02 give 0x0201 = 513.
uint64_t ReadLe(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Reads exactly `size` bytes; false at the end of the output first.
bool ReadExactly(int fd, uint8_t* into, size_t size) { return ReadFull(fd, into, size) == static_cast<ssize_t>(size); }

// The signal is reported in place of the exit code, since Finish gives 1 for a killed child.
std::string ChildEndText(int exitCode, int signal, const std::string& errorText) {
  std::string text = signal != 0 ? fmt::sprintf("The file reader was ended by signal %d (%s)", signal, strsignal(signal))
                                 : fmt::sprintf("The file reader ended with exit code %d", exitCode);
  if (!errorText.empty()) text += ": " + errorText;
  return text;
}

}  // namespace

TFrameRead ReadReaderFrame(int fd, TReaderAnswerFrame& frame) {
  uint8_t header[kReaderFrameHeaderSize];
  if (!ReadExactly(fd, header, sizeof header)) return TFrameRead::Ended;
  const uint32_t size = static_cast<uint32_t>(ReadLe(header + 1, 4));
  // The size is checked before the resize, so a broken header cannot make it allocate a huge
  // buffer.
  if (size > kMaxReaderFramePayload) return TFrameRead::Malformed;
  frame.Tag = header[0];
  frame.Payload.resize(size);
  // A payload cut short counts as Ended, not Malformed.
  return ReadExactly(fd, frame.Payload.data(), size) ? TFrameRead::Read : TFrameRead::Ended;
}

bool DecodeListedEntry(std::span<const uint8_t> payload, TListedEntry& out) {
  out = TListedEntry{};
  // The +2 covers the length bytes of Mode and Inode; an empty path still fails the check at the
  // end.
  if (payload.size() < kListedEntryFixedSize + 2) return false;
  const uint8_t flags = payload[0];
  out.Deleted = (flags & kListedNameDeleted) != 0;
  out.ContentReused = (flags & kListedContentReused) != 0;
  out.NoBlockList = (flags & kListedNoBlockList) != 0;
  out.Size = static_cast<int64_t>(ReadLe(payload.data() + 1, 8));
  out.ModTime = static_cast<int64_t>(ReadLe(payload.data() + 9, 8));
  out.ModTimeNano = static_cast<uint32_t>(ReadLe(payload.data() + 17, 4));
  // The nanoseconds must stay under one second.
  if (out.ModTimeNano >= 1'000'000'000) return false;
  size_t at = kListedEntryFixedSize;
  // Mode, then Inode, each as a one-byte length and that many bytes; comparing against
  // payload.size() - at cannot overflow.
  for (std::string* text : {&out.Mode, &out.Inode}) {
    if (at >= payload.size()) return false;
    const size_t size = payload[at++];
    if (size > payload.size() - at) return false;
    text->assign(reinterpret_cast<const char*>(payload.data() + at), size);
    at += size;
  }
  // The path has no length byte: it is the rest of the payload.
  out.Path.assign(reinterpret_cast<const char*>(payload.data() + at), payload.size() - at);
  return !out.Inode.empty() && !out.Path.empty() && out.Path.front() == '/';
}

// The request is the one-character code, followed by a space and the folder when a folder is
// given.
std::string DeletedNamesRequest(const std::string& folder) {
  return folder.empty() ? std::string(1, kListDeletedRequest) : std::string(1, kListDeletedRequest) + " " + folder;
}

std::string AllNamesRequest(const std::string& folder) {
  return folder.empty() ? std::string(1, kListAllRequest) : std::string(1, kListAllRequest) + " " + folder;
}

std::string FolderNamesRequest(const std::string& folder) {
  return folder.empty() ? std::string(1, kListFolderRequest) : std::string(1, kListFolderRequest) + " " + folder;
}

namespace {

// Sends one request and hands each frame of the answer but the closing ones to `onFrame`, which
// returns false on a payload it cannot read. Returns why the answer broke off, or empty.
std::string AskReader(TTSKRunner& runner, const std::vector<std::string>& args, const std::string& request,
                      const std::function<bool(uint8_t tag, std::span<const uint8_t> payload)>& onFrame) {
  std::string error;
  // A child that cannot be started throws from here, before any frame is read.
  TTSKRunner::TPipedChild child = runner.StartPiped(args);
  // One request: the child ends once it has answered.
  const bool sent = WriteToPipe(child.Input, request + "\n");
  close(child.Input);
  child.Input = -1;
  bool opened = false, ended = false;
  TReaderAnswerFrame frame;
  // When the write failed, no frame is read and the error comes from how the child ended.
  while (sent && !ended) {
    const TFrameRead read = ReadReaderFrame(child.Output, frame);
    // Malformed stops the loop with a reason; Ended stops it without one, which leaves the message
    // to the check after EndPiped.
    if (read == TFrameRead::Malformed) error = "The file reader sent a malformed answer";
    if (read != TFrameRead::Read) break;
    const std::vector<uint8_t>& payload = frame.Payload;
    switch (frame.Tag) {
      // Opened only picks the wording of the end message below.
      case rfOpened:
        opened = true;
        break;
      case rfCannotOpen:
      case rfFailure:
        // The payload of a failure frame is the child's reason as text.
        error = TrimControl(std::string(payload.begin(), payload.end()));
        ended = true;
        break;
      case rfEnd:
        ended = true;
        break;
      default:
        if (!onFrame(frame.Tag, payload)) {
          error = "The file reader sent a malformed answer";
          ended = true;
        }
    }
  }
  std::string errorText;
  int signal = 0;
  // The child is always reaped here, also after a failure.
  const int exitCode = runner.EndPiped(child, errorText, &signal);
  // This is reached when the output ended without an end frame, for example after Stop killed the
  // child.
  if (!ended && error.empty())
    error = opened ? ChildEndText(exitCode, signal, errorText) + " while answering"
                   : ChildEndText(exitCode, signal, errorText) + " while opening the file system";
  return error;
}

}  // namespace

TListing ListWithReader(TTSKRunner& runner, const std::vector<std::string>& args, const std::string& request) {
  TListing listing;
  listing.Error = AskReader(runner, args, request, [&listing](uint8_t tag, std::span<const uint8_t> payload) {
    // Any tag other than an entry breaks the answer, but an entry that fails to decode is dropped
    // and the listing goes on.
    if (tag != rfEntry) return false;
    TListedEntry entry;
    if (DecodeListedEntry(payload, entry)) listing.Entries.push_back(std::move(entry));
    return true;
  });
  return listing;
}

bool DecodeFreeSpace(std::span<const uint8_t> payload, TFreeSpace& into) {
  // The layout is a four-byte block size and a one-byte name length, then the name from
  // kFreeSpaceFixedSize on, then runs of kFreeSpaceRunSize bytes (an eight-byte first block and an
  // eight-byte count).
  if (payload.size() < kFreeSpaceFixedSize) return false;
  const uint32_t blockSize = static_cast<uint32_t>(ReadLe(payload.data(), 4));
  const size_t nameSize = payload[4];
  if (blockSize == 0 || nameSize > payload.size() - kFreeSpaceFixedSize) return false;
  const std::string name(reinterpret_cast<const char*>(payload.data() + kFreeSpaceFixedSize), nameSize);
  const std::span<const uint8_t> runs = payload.subspan(kFreeSpaceFixedSize + nameSize);
  if (runs.size() % kFreeSpaceRunSize != 0) return false;
  // The first frame sets the block size and file system name; every later frame must repeat both.
  if (into.BlockSize == 0) {
    into.BlockSize = blockSize;
    into.FileSystem = name;
  } else if (into.BlockSize != blockSize || into.FileSystem != name) {
    return false;
  }
  for (size_t at = 0; at < runs.size(); at += kFreeSpaceRunSize) {
    const uint64_t first = ReadLe(runs.data() + at, 8);
    const uint64_t count = ReadLe(runs.data() + at + 8, 8);
    // Runs come in order and never overlap; a block number past what bytes can address is broken.
    const uint64_t limit = UINT64_MAX / blockSize;
    if (count == 0 || first > limit || count > limit - first) return false;
    // A run must begin at or past the end of the previous one: after First 10, Count 5, the next
    // run must start at 15 or later.
    if (!into.Free.empty() && first < into.Free.back().First + into.Free.back().Count) return false;
    into.Free.push_back({first, count});
  }
  return true;
}

TFreeSpace FreeSpaceWithReader(TTSKRunner& runner, const std::vector<std::string>& args) {
  TFreeSpace space;
  space.Error = AskReader(runner, args, std::string(1, kFreeSpaceRequest),
                          [&space](uint8_t tag, std::span<const uint8_t> payload) {
                            // A frame of another tag, or one that fails to decode, ends the answer
                            // as malformed.
                            return tag == rfFreeSpace && DecodeFreeSpace(payload, space);
                          });
  // A map that broke off would count the blocks it left out as in use.
  if (!space.Error.empty()) space.Free.clear();
  return space;
}

}  // namespace vantrel
