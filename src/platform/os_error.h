#pragma once
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel {

// Faults the program tells by itself, carried as error codes of their own category.
enum TErrorKind {
  ekWholeDisk = 1,      // a whole disk whose file systems lie in its partitions, and none was chosen
  ekNoFileSystem,       // no partition table and no readable file system at the start of a source
  ekBadSavedScan,       // a saved-scan file that is damaged, foreign or of a newer format
  ekOtherVolume,        // a saved scan's source is not the volume it was made of
  ekReaderMissing,      // the reader child is not installed beside the program
  ekInvalidMask,        // a file mask that does not parse
  ekUnsupportedSource,  // a network folder, or a folder on no local device
  ekDamagedFileSystem,  // a file system whose structures cannot be read or make no sense
  ekBadAddress,         // a result's address that is malformed or no longer names what it named
  ekNotOnSource,        // a result that lies on no volume of the scan or past the source's end
  ekBadSignature,       // an update installer whose signature is missing or does not verify
  ekDownloadFailed,     // an update installer that could not be fetched or started
  ekReaderFailed,       // the reader child ended early or broke its protocol
};

std::error_code make_error_code(TErrorKind kind);

// The category of errno values met while opening the scanned source. Its codes compare equal to the
// std::errc conditions of the same value, and tell a source the user may not read apart from, say,
// an output folder the user may not write.
const std::error_category& SourceErrorCategory();

// An error raised to the user with a message; every failure of the program that reaches a box or a
// log line is one of these. The cause says what happened as a code, for callers that act on it
// (advice, offers); nothing is ever told from the message's text.
class TVantrelError : public std::runtime_error {
 public:
  explicit TVantrelError(const std::string& message, std::error_code cause = {})
      : std::runtime_error(message), FCause(cause) {}
  // An errno value (generic category) for a failing system call, an errno value of
  // SourceErrorCategory for a source that cannot be opened, a TErrorKind, or empty.
  const std::error_code& Cause() const noexcept { return FCause; }

 private:
  std::error_code FCause;
};

// The cause an exception carries: a TVantrelError's, a std::system_error's code; else empty.
std::error_code ErrorCauseOf(const std::exception& error);

// Whether `cause` says that this user lacks the rights to read the scanned source.
bool IsSourceAccessDenied(const std::error_code& cause);

// "System Error.  Code: %d." + line break + the system's text for the code.
std::string SystemErrorMessage(int code);

// The system's own text for an errno value.
std::string ErrnoText(int code);

// Throws TVantrelError with SystemErrorMessage(code) and the errno value as its cause.
[[noreturn]] void RaiseLastOSError(int code);

}  // namespace vantrel

template <>
struct std::is_error_code_enum<vantrel::TErrorKind> : std::true_type {};
