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
#include "tools/UEmbeddedExtract.h"
#include "tools/command_line.h"

namespace vantrel {

namespace {

// Writes all of `text` to a pipe. A child that has died makes the write fail with EPIPE instead of
// ending this program with SIGPIPE: the signal is blocked in this thread and a pending one taken back.
bool WriteToPipe(int fd, const std::string& text) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!ok) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

TTskReader::TTskReader(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
                       const std::function<void(const std::string&)>& log)
    : FRunner(runner) {
  const std::string source = TrimControl(request.FLastSrcForFls);
  if (source.empty()) throw TVantrelError("Nothing to recover: please run Scan first.");
  const std::string command = QuoteCommandArg(ResolveToolPath(toolsDir, kReaderFileName)) + request.FLastFsSwitch +
                              request.FLastImgSwitch + request.FLastOffsetSwitch + " " + QuoteCommandArg(source);
  log("> " + command);
  FChild = FRunner.StartPiped(command);
}

TTskReader::~TTskReader() {
  std::string ignored;
  FRunner.EndPiped(FChild, ignored);
}

bool TTskReader::Fill() {
  if (FInBegin == FInEnd) FInBegin = FInEnd = 0;
  for (;;) {
    const ssize_t n = read(FChild.Output, FIn.data() + FInEnd, FIn.size() - FInEnd);
    if (n < 0 && errno == EINTR) continue;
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
    FInBegin += part;
    size -= part;
    consume(data, part);
  }
  return true;
}

void TTskReader::Fail(const std::string& what) {
  FBroken = true;
  std::string errorText;
  int signal = 0;
  const int exitCode = FRunner.EndPiped(FChild, errorText, &signal);
  std::string message = what;
  if (!errorText.empty()) message += ": " + errorText;
  if (signal != 0) message += fmt::sprintf(" (ended by signal: %s)", strsignal(signal));
  else if (errorText.empty()) message += fmt::sprintf(" (exit code %d)", exitCode);
  throw TVantrelError(message);
}

void TTskReader::Announce(const std::string& inode) {
  if (FBroken || inode.size() > kMaxReaderRequestLine || inode.find_first_of("\r\n") != std::string::npos)
    return;
  FUnsent += inode;
  FUnsent += '\n';
  ++FUnsentCount;
  FRequested.push_back(inode);
}

TReadReport TTskReader::ReadFile(const std::string& inode, const TByteSink& sink) {
  if (FBroken) throw TVantrelError("The file reader has ended.");
  if (inode.size() > kMaxReaderRequestLine || inode.find_first_of("\r\n") != std::string::npos)
    throw TVantrelError(fmt::sprintf("Invalid inode/meta value: \"%s\"", inode));
  if (!FUnsent.empty()) {
    // A child that is gone has still sent its earlier answers; the first missing one ends it below.
    if (!WriteToPipe(FChild.Input, FUnsent))
      FRequested.erase(FRequested.end() - static_cast<std::ptrdiff_t>(FUnsentCount), FRequested.end());
    FUnsent.clear();
    FUnsentCount = 0;
  }
  // Answers to announced files the run skipped come first: they are read and dropped.
  while (!FRequested.empty() && FRequested.front() != inode) {
    const std::string skipped = FRequested.front();
    FRequested.pop_front();
    try {
      ReadAnswer(skipped, [](const uint8_t*, size_t) {});
    } catch (const TVantrelError&) {
      if (FBroken) throw;
    }
  }
  if (FRequested.empty()) {
    if (!WriteToPipe(FChild.Input, inode + "\n")) Fail("The file reader ended before it was asked for " + inode);
  } else {
    FRequested.pop_front();
  }
  ReadAnswer(inode, sink);
  return {};
}

void TTskReader::ReadAnswer(const std::string& inode, const TByteSink& sink) {
  for (;;) {
    uint8_t header[kReaderFrameHeaderSize];
    size_t got = 0;
    const bool whole = Take(sizeof header, [&](const uint8_t* data, size_t size) {
      std::memcpy(header + got, data, size);
      got += size;
    });
    if (!whole) Fail("The file reader ended while reading " + inode);
    const uint32_t size = ReadLe32(header + 1);
    if (size > kMaxReaderFramePayload) Fail("The file reader sent a malformed answer");
    bool ended = false;
    switch (header[0]) {
      case rfData:
        // The bytes go on as they arrive. A sink that fails leaves the rest of the file in the
        // pipe, so this child cannot answer the next request: the run starts a new one.
        try {
          ended = !Take(size, sink);
        } catch (...) {
          FBroken = true;
          throw;
        }
        if (ended) Fail("The file reader ended while reading " + inode);
        break;
      case rfEnd:
        if (size != 0) Fail("The file reader sent a malformed answer");
        return;
      case rfFailure: {
        std::string reason;
        if (!Take(size, [&](const uint8_t* data, size_t n) { reason.append(reinterpret_cast<const char*>(data), n); }))
          Fail("The file reader ended while reading " + inode);
        throw TVantrelError(TrimControl(reason));
      }
      default:
        Fail("The file reader sent a malformed answer");
    }
  }
}

}  // namespace vantrel
