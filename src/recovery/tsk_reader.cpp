/*
 * Runs the reader child as a piped process and talks to it with request lines and answer frames.
 * Each frame header holds a type byte, then a little-endian 32-bit payload size at offset 1. The
 * first frame says whether the child opened the file system. After that, data frames carry bytes,
 * and extents frames name stretches of the source that are read here through TExtentReader. An end
 * or failure frame closes each answer. Announce queues requests that ReadFile sends in one write,
 * FRequested keeps the order in which answers will arrive, and FBroken marks a child whose stream
 * can no longer be followed.
 */
#include "recovery/tsk_reader.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "reader/reader_protocol.h"
#include "scan/text.h"
#include "tools/process_runner.h"
#include "tools/reader_program.h"

namespace vantrel {

namespace {

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t ReadLe64(const uint8_t* bytes) {
  return static_cast<uint64_t>(ReadLe32(bytes)) | static_cast<uint64_t>(ReadLe32(bytes + 4)) << 32;
}

// "SIGSEGV (Segmentation fault)".
std::string SignalText(int signal) {
  // sigabbrev_np gives the name without "SIG", or null for an unknown signal, which then prints as
  // its number.
  const char* abbreviation = sigabbrev_np(signal);
  const std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation : fmt::sprintf("%d", signal);
  return name + " (" + strsignal(signal) + ")";
}

// The request line for a file: its bytes may come as extents of the image, read here.
std::string MappedRequest(const std::string& inode) { return std::string{kReadMappedRequest, ' '} + inode + "\n"; }

// Whether a request for `inode` fits on one request line.
bool Requestable(const std::string& inode) {
  // A CR or LF would split the request into two lines, so inodes containing one are never sent.
  return inode.size() + 2 <= kMaxReaderRequestLine && inode.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

TTskReader::TTskReader(const TScanTarget& target, TTSKRunner& runner,
                       const std::function<void(const std::string&)>& log, const std::string& program)
    : FRunner(runner), FLog(log) {
  TScanTarget source = target;
  // The trimmed source path builds the arguments and is kept in FSource for extent reads.
  source.SourcePath = TrimControl(target.SourcePath);
  if (source.SourcePath.empty())
    throw TVantrelError("Nothing to recover: please run Scan first.",
                        std::make_error_code(std::errc::invalid_argument));
  const std::vector<std::string> args = ReaderArguments(program.empty() ? ReaderProgramPath() : program, source);
  log("> " + ArgumentsText(args));
  FSource = source.SourcePath;
  FChild = FRunner.StartPiped(args);
}

// Starts a child from ready-made arguments, without checking the source or logging the command.
TTskReader::TTskReader(const std::vector<std::string>& args, const std::string& source, TTSKRunner& runner,
                       const std::function<void(const std::string&)>& log)
    : FRunner(runner), FLog(log) {
  FSource = source;
  FChild = FRunner.StartPiped(args);
}

TTskReader::~TTskReader() {
  std::string ignored;
  FRunner.EndPiped(FChild, ignored);
}

bool TTskReader::Fill() {
  // Take calls Fill only once the buffer is drained, so each read starts at the front with the
  // whole buffer free.
  if (FInBegin == FInEnd) FInBegin = FInEnd = 0;
  for (;;) {
    const ssize_t n = read(FChild.Output, FIn.data() + FInEnd, FIn.size() - FInEnd);
    if (n < 0 && errno == EINTR) continue;
    // End of stream and a read error both return false; callers turn that into Fail.
    if (n <= 0) return false;
    FInEnd += static_cast<size_t>(n);
    return true;
  }
}

bool TTskReader::Take(size_t size, const std::function<void(const uint8_t*, size_t)>& consume) {
  while (size > 0) {
    if (FInBegin == FInEnd && !Fill()) return false;
    const size_t part = std::min(size, FInEnd - FInBegin);
    const uint8_t* data = FIn.data() + FInBegin;
    // FInBegin moves before consume runs, so bytes handed to a consume that throws count as taken.
    FInBegin += part;
    size -= part;
    consume(data, part);
  }
  return true;
}

void TTskReader::Fail(const std::string& when, bool opening) {
  FBroken = true;
  std::string errorText;
  int signal = 0;
  // EndPiped fills errorText and signal. The exit code is reported only when there is neither
  // error text nor a signal.
  const int exitCode = FRunner.EndPiped(FChild, errorText, &signal);
  std::string message = signal != 0 ? "The file reader was ended by signal " + SignalText(signal) + " " + when
                                     : "The file reader ended " + when;
  if (!errorText.empty()) message += ": " + errorText;
  else if (signal == 0) message += fmt::sprintf(" (exit code %d)", exitCode);
  // A failure while opening is a TReaderOpenError, which tells callers not to start another child.
  if (opening) throw TReaderOpenError(message, ekReaderFailed);
  throw TVantrelError(message, ekReaderFailed);
}

void TTskReader::Malformed() {
  FBroken = true;
  std::string errorText;
  FRunner.EndPiped(FChild, errorText);
  std::string message = "The file reader sent a malformed answer";
  if (!errorText.empty()) message += ": " + errorText;
  throw TVantrelError(message, ekReaderFailed);
}

void TTskReader::AwaitOpened() {
  uint8_t header[kReaderFrameHeaderSize];
  size_t got = 0;
  const auto keep = [&](const uint8_t* data, size_t size) {
    std::memcpy(header + got, data, size);
    got += size;
  };
  // A stream that ends before the first header is also a failure to open.
  if (!Take(sizeof header, keep)) Fail("while opening the file system", true);
  const uint32_t size = ReadLe32(header + 1);
  if (header[0] == rfOpened && size == 0) {
    FOpened = true;
    return;
  }
  // Only "opened" with an empty payload, or "cannot open" with a payload of at most
  // kMaxReaderFramePayload bytes, is accepted.
  if (header[0] != rfCannotOpen || size > kMaxReaderFramePayload) Malformed();
  std::string reason;
  if (!Take(size, [&](const uint8_t* data, size_t n) { reason.append(reinterpret_cast<const char*>(data), n); }))
    Fail("while opening the file system", true);
  // The child has nothing more to give after refusing to open, so it is ended and marked broken.
  FBroken = true;
  std::string ignored;
  FRunner.EndPiped(FChild, ignored);
  throw TReaderOpenError("The file reader cannot open the file system: " + TrimControl(reason), ekDamagedFileSystem);
}

void TTskReader::Announce(const std::string& inode) {
  // A broken child, or an inode that cannot be requested, is not queued; ReadFile rejects such an
  // inode when it is asked for.
  if (FBroken || !Requestable(inode)) return;
  // Requests only build up here; they reach the child with the next ReadFile, in the order they
  // were announced.
  FUnsent += MappedRequest(inode);
  ++FUnsentCount;
  FRequested.push_back(inode);
}

TReadReport TTskReader::ReadFile(const std::string& inode, const TByteSink& sink) {
  if (FBroken) throw TVantrelError("The file reader has ended.", ekReaderFailed);
  if (!Requestable(inode))
    throw TVantrelError(fmt::sprintf("Invalid inode/meta value: \"%s\"", inode), ekBadAddress);
  // When this write fails, the requests just queued are removed from FRequested, since their
  // answers will never come; requests sent earlier stay.
  if (!FUnsent.empty()) {
    // A child that is gone has still sent its earlier answers; the first missing one ends it below.
    if (!WriteToPipe(FChild.Input, FUnsent))
      FRequested.erase(FRequested.end() - static_cast<std::ptrdiff_t>(FUnsentCount), FRequested.end());
    FUnsent.clear();
    FUnsentCount = 0;
  }
  // The first ReadFile waits for the open answer only after the queued requests are written.
  if (!FOpened) AwaitOpened();
  // Answers to announced files the run skipped come first: they are read and dropped.
  std::vector<TUnreadableRange> unreadable;
  // Example: with A, B and C announced, ReadFile(C) reads and drops the answers for A and B.
  // ReadFile(D) for an unannounced D drains every queued answer, then sends D.
  while (!FRequested.empty() && FRequested.front() != inode) {
    const std::string skipped = FRequested.front();
    FRequested.pop_front();
    try {
      ReadAnswer(skipped, [](const uint8_t*, size_t) {}, unreadable, true);
    } catch (const TVantrelError&) {
      // A failure frame for a skipped file leaves the child usable and is ignored; only an error
      // that broke the child is passed on.
      if (FBroken) throw;
    }
  }
  // If the inode was announced, the front now equals it, so its request was already sent and it
  // only leaves the queue.
  if (FRequested.empty()) {
    if (!WriteToPipe(FChild.Input, MappedRequest(inode))) Fail("before it was asked for " + inode);
  } else {
    FRequested.pop_front();
  }
  // ReadAnswer clears unreadable first, so it holds only this file's ranges.
  const TReadReport report = ReadAnswer(inode, sink, unreadable);
  if (report.UnreadableBytes > 0 && FLog) FLog(UnreadableBytesLogLine(inode, report.UnreadableBytes, unreadable));
  return report;
}

TReadReport TTskReader::ReadAnswer(const std::string& inode, const TByteSink& sink,
                                   std::vector<TUnreadableRange>& unreadable, bool skipped) {
  unreadable.clear();
  uint64_t at = 0;           // the file offset the next bytes belong at
  uint64_t zeroedHere = 0;   // bytes of extents read here that the source could not give
  const auto count = [&](const uint8_t* data, size_t n) {
    at += n;
    sink(data, n);
  };
  for (;;) {
    uint8_t header[kReaderFrameHeaderSize];
    size_t got = 0;
    const bool whole = Take(sizeof header, [&](const uint8_t* data, size_t size) {
      std::memcpy(header + got, data, size);
      got += size;
    });
    if (!whole) Fail("while reading " + inode);
    const uint32_t size = ReadLe32(header + 1);
    // The size is checked before any payload is read, so an oversized frame is never buffered.
    if (size > kMaxReaderFramePayload) Malformed();
    bool ended = false;
    switch (header[0]) {
      case rfData:
        // The bytes go on as they arrive. A sink that fails leaves the rest of the file in the
        // pipe, so this child cannot answer the next request: the run starts a new one.
        try {
          ended = !Take(size, count);
        } catch (...) {
          FBroken = true;
          throw;
        }
        if (ended) Fail("while reading " + inode);
        break;
      case rfExtents: {
        // An extents payload must hold a nonzero whole number of kExtentSize records.
        if (size == 0 || size % kExtentSize != 0) Malformed();
        std::vector<uint8_t> payload;
        // The whole payload is taken before any extent is read, so the pipe already stands at the
        // next frame.
        if (!Take(size, [&](const uint8_t* data, size_t n) { payload.insert(payload.end(), data, data + n); }))
          Fail("while reading " + inode);
        // For a skipped file the extents are consumed from the pipe but not read from the source.
        if (skipped) break;
        // As with data, a failure here leaves the rest of the answer in the pipe.
        try {
          zeroedHere += ReadExtents(payload, at, sink, unreadable);
        } catch (...) {
          FBroken = true;
          throw;
        }
        break;
      }
      case rfEnd: {
        // An empty end frame reports only the bytes zeroed while reading extents here.
        if (size == 0) {
          TReadReport report;
          report.UnreadableBytes = zeroedHere;
          return report;
        }
        // The ranges are what follows the fixed part. The min keeps a size below
        // kReaderEndFixedSize from underflowing, and such a size is rejected just after. For
        // example, kReaderEndFixedSize + 3 * kReaderEndRangeSize gives 3 ranges, while one byte
        // more is malformed.
        const size_t ranges = (size - std::min<size_t>(size, kReaderEndFixedSize)) / kReaderEndRangeSize;
        if (size < kReaderEndFixedSize || size != kReaderEndFixedSize + ranges * kReaderEndRangeSize ||
            ranges > kMaxReaderEndRanges)
          Malformed();
        std::vector<uint8_t> payload;
        if (!Take(size, [&](const uint8_t* data, size_t n) { payload.insert(payload.end(), data, data + n); }))
          Fail("while reading " + inode);
        TReadReport report;
        // The fixed part holds the child's unreadable count as an LE64 at offset 0 and a flag byte
        // at offset 8. Each range is an LE64 offset followed by an LE64 length, added after any
        // ranges ReadExtents already put in the list.
        report.UnreadableBytes = ReadLe64(payload.data()) + zeroedHere;
        report.NoBlockList = (payload[8] & kReaderEndNoBlockList) != 0;
        for (size_t i = 0; i < ranges; ++i) {
          const uint8_t* range = payload.data() + kReaderEndFixedSize + i * kReaderEndRangeSize;
          unreadable.push_back({ReadLe64(range), ReadLe64(range + 8)});
        }
        return report;
      }
      case rfFailure: {
        std::string reason;
        if (!Take(size, [&](const uint8_t* data, size_t n) { reason.append(reinterpret_cast<const char*>(data), n); }))
          Fail("while reading " + inode);
        // The reason is read to its end first, so the stream stands at the next answer and FBroken
        // stays unset; the child can serve the next request.
        throw TVantrelError(TrimControl(reason), std::make_error_code(std::errc::io_error));
      }
      default:
        Malformed();
    }
  }
}

uint64_t TTskReader::ReadExtents(const std::vector<uint8_t>& payload, uint64_t& at, const TByteSink& sink,
                                 std::vector<TUnreadableRange>& unreadable) {
  // The extent reader is opened on the first extents frame and kept for later files.
  if (!FExtents) FExtents = std::make_unique<TExtentReader>(FSource);
  uint64_t zeroed = 0;
  for (size_t i = 0; i < payload.size(); i += kExtentSize) {
    const uint64_t offset = ReadLe64(payload.data() + i);
    const uint64_t length = ReadLe64(payload.data() + i + 8);
    // An extent at kExtentZeros is handed over as zeros without reading the source, and it is not
    // counted as unreadable.
    if (offset == kExtentZeros) TExtentReader::Zeros(length, sink);
    else zeroed += FExtents->Read(offset, length, at, sink, unreadable);
    // at advances by each extent's length, so data frames and extents that follow continue at the
    // right file offset.
    at += length;
  }
  return zeroed;
}

}  // namespace vantrel
