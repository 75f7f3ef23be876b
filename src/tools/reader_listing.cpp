#include "tools/reader_listing.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/printf.h>

#include "reader/reader_protocol.h"
#include "scan/text.h"
#include "tools/process_runner.h"

namespace vantrel {

namespace {

uint64_t ReadLe(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// Reads exactly `size` bytes; false at the end of the output first.
bool ReadExactly(int fd, uint8_t* into, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string ChildEndText(int exitCode, int signal, const std::string& errorText) {
  std::string text = signal != 0 ? fmt::sprintf("The file reader was ended by signal %d (%s)", signal, strsignal(signal))
                                 : fmt::sprintf("The file reader ended with exit code %d", exitCode);
  if (!errorText.empty()) text += ": " + errorText;
  return text;
}

}  // namespace

bool DecodeListedEntry(std::span<const uint8_t> payload, TListedEntry& out) {
  out = TListedEntry{};
  if (payload.size() < kListedEntryFixedSize + 2) return false;
  const uint8_t flags = payload[0];
  out.Deleted = (flags & kListedNameDeleted) != 0;
  out.ContentReused = (flags & kListedContentReused) != 0;
  out.Size = static_cast<int64_t>(ReadLe(payload.data() + 1, 8));
  out.ModTime = static_cast<int64_t>(ReadLe(payload.data() + 9, 8));
  out.ModTimeNano = static_cast<uint32_t>(ReadLe(payload.data() + 17, 4));
  if (out.ModTimeNano >= 1'000'000'000) return false;
  size_t at = kListedEntryFixedSize;
  for (std::string* text : {&out.Mode, &out.Inode}) {
    if (at >= payload.size()) return false;
    const size_t size = payload[at++];
    if (size > payload.size() - at) return false;
    text->assign(reinterpret_cast<const char*>(payload.data() + at), size);
    at += size;
  }
  out.Path.assign(reinterpret_cast<const char*>(payload.data() + at), payload.size() - at);
  return !out.Inode.empty() && !out.Path.empty() && out.Path.front() == '/';
}

std::string DeletedNamesRequest(const std::string& folder) {
  return folder.empty() ? std::string(1, kListDeletedRequest) : std::string(1, kListDeletedRequest) + " " + folder;
}

std::string AllNamesRequest(const std::string& folder) {
  return folder.empty() ? std::string(1, kListAllRequest) : std::string(1, kListAllRequest) + " " + folder;
}

std::string FolderNamesRequest(const std::string& folder) {
  return folder.empty() ? std::string(1, kListFolderRequest) : std::string(1, kListFolderRequest) + " " + folder;
}

TListing ListWithReader(TTSKRunner& runner, const std::vector<std::string>& args, const std::string& request) {
  TListing listing;
  TTSKRunner::TPipedChild child = runner.StartPiped(args);
  // One request: the child ends once it has answered.
  const bool sent = WriteToPipe(child.Input, request + "\n");
  close(child.Input);
  child.Input = -1;
  bool opened = false, ended = false;
  std::vector<uint8_t> payload;
  while (sent && !ended) {
    uint8_t header[kReaderFrameHeaderSize];
    if (!ReadExactly(child.Output, header, sizeof header)) break;
    const uint32_t size = static_cast<uint32_t>(ReadLe(header + 1, 4));
    if (size > kMaxReaderFramePayload) {
      listing.Error = "The file reader sent a malformed answer";
      break;
    }
    payload.resize(size);
    if (!ReadExactly(child.Output, payload.data(), size)) break;
    const std::string text(payload.begin(), payload.end());
    switch (header[0]) {
      case rfOpened:
        opened = true;
        break;
      case rfCannotOpen:
      case rfFailure:
        listing.Error = TrimControl(text);
        ended = true;
        break;
      case rfEntry: {
        TListedEntry entry;
        if (DecodeListedEntry(payload, entry)) listing.Entries.push_back(std::move(entry));
        break;
      }
      case rfEnd:
        ended = true;
        break;
      default:
        listing.Error = "The file reader sent a malformed answer";
        ended = true;
    }
  }
  std::string errorText;
  int signal = 0;
  const int exitCode = runner.EndPiped(child, errorText, &signal);
  if (!ended && listing.Error.empty())
    listing.Error = opened ? ChildEndText(exitCode, signal, errorText) + " while listing"
                           : ChildEndText(exitCode, signal, errorText) + " while opening the file system";
  return listing;
}

}  // namespace vantrel
