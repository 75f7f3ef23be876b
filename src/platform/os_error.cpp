/*
 * Gives the program's own fault kinds a category with texts, and gives errno values met on the
 * source a category of their own. It also turns errno values into messages and exceptions. Each
 * category is one function-local static object, and codes compare by the category's address.
 * ErrorCauseOf and IsSourceAccessDenied read causes back from caught exceptions.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/printf.h>

namespace vantrel {

namespace {

class TErrorKindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantrel"; }
  std::string message(int value) const override {
    switch (value) {
      case ekWholeDisk:
        return "whole disk with partitions";
      case ekNoFileSystem:
        return "no partition table and no file system";
      case ekBadSavedScan:
        return "unreadable saved scan";
      case ekOtherVolume:
        return "not the saved scan's volume";
      case ekReaderMissing:
        return "reader program missing";
      case ekInvalidMask:
        return "invalid file mask";
      case ekUnsupportedSource:
        return "source of a kind that cannot be scanned";
      case ekDamagedFileSystem:
        return "damaged file system";
      case ekBadAddress:
        return "invalid address of a result";
      case ekNotOnSource:
        return "result not on the source";
      case ekBadSignature:
        return "installer signature not valid";
      case ekDownloadFailed:
        return "download failed";
      case ekReaderFailed:
        return "reader program failed";
      // Values outside TErrorKind, 0 among them, get this fixed text.
      default:
        return "unknown fault";
    }
  }
};

class TSourceErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "source"; }
  std::string message(int value) const override { return ErrnoText(value); }
  // Mapping into generic_category lets a source code compare equal to std::errc conditions;
  // EACCES, for example, equals errc::permission_denied.
  std::error_condition default_error_condition(int value) const noexcept override {
    return std::generic_category().default_error_condition(value);
  }
};

}  // namespace

std::error_code make_error_code(TErrorKind kind) {
  // Every call must return this same instance, since error_category equality is by address.
  static const TErrorKindCategory category;
  return {static_cast<int>(kind), category};
}

const std::error_category& SourceErrorCategory() {
  static const TSourceErrorCategory category;
  return category;
}

std::error_code ErrorCauseOf(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const TVantrelError*>(&error)) return ours->Cause();
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code();
  // An exception of neither type yields a default code, which tests as false.
  return {};
}

bool IsSourceAccessDenied(const std::error_code& cause) {
  // The category is checked first, so the same errno value met on an output folder does not count.
  return cause.category() == SourceErrorCategory() &&
         (cause == std::errc::permission_denied || cause == std::errc::operation_not_permitted);
}

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

std::string SystemErrorMessage(int code) {
  return fmt::sprintf("System Error.  Code: %d.", code) + "\n" + ErrnoText(code);
}

void RaiseLastOSError(int code) {
  // The cause is in generic_category, not SourceErrorCategory, so IsSourceAccessDenied is false
  // for it even on EACCES.
  throw TVantrelError(SystemErrorMessage(code), std::error_code(code, std::generic_category()));
}

}  // namespace vantrel
