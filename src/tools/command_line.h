#pragma once
#include <string>
#include <vector>

namespace vantrel {

// The argument in double quotes, with every embedded quote and the backslashes before it escaped so
// that SplitCommandLine gives the exact text back.
std::string QuoteCommandArg(const std::string& arg);

// Splits a command line into its arguments: separated by one or more blanks, double quotes group,
// 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give n backslashes and a
// literal quote, other backslashes are literal.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace vantrel
