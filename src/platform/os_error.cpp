#include "platform/os_error.h"

#include <cstring>

#include <fmt/printf.h>

namespace vantrel {

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return std::string(strerror_r(code, buffer, sizeof buffer));
}

std::string SystemErrorMessage(int code) {
  return fmt::sprintf("System Error.  Code: %d.", code) + "\n" + ErrnoText(code);
}

void RaiseLastOSError(int code) { throw TVantrelError(SystemErrorMessage(code)); }

}  // namespace vantrel
