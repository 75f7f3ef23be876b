#pragma once
#include <stdexcept>
#include <string>

namespace vantrel {

// An error raised to the user with a message; every failure of the program that reaches a box or a
// log line is one of these.
class TVantrelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "System Error.  Code: %d." + line break + the system's text for the code.
std::string SystemErrorMessage(int code);

// The system's own text for an errno value.
std::string ErrnoText(int code);

[[noreturn]] void RaiseLastOSError(int code);

}  // namespace vantrel
