/*
 * Quotes and splits command-line arguments under one set of backslash and quote rules, so
 * splitting the output of QuoteCommandArg gives the argument back.
 */
#include "tools/command_line.h"

namespace vantrel {

std::string QuoteCommandArg(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // E.g. a\" becomes "a\\\"": the one backslash doubles and a third escapes the quote, which
      // SplitCommandLine reads as one backslash and a literal quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so the quote still closes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  size_t i = 0;
  while (i < commandLine.size()) {
    char c = commandLine[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) args.push_back(std::move(current));
      current.clear();
      inArg = false;
      ++i;
      continue;
    }
    // Set even for a bare quote pair, so "" yields an empty argument.
    inArg = true;
    if (c == '\\') {
      size_t run = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') {
        ++run;
        ++i;
      }
      if (i < commandLine.size() && commandLine[i] == '"') {
        // Even runs leave the quote to toggle quoting below.
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      current += c;
    }
    ++i;
  }
  if (inArg) args.push_back(std::move(current));
  return args;
}

}  // namespace vantrel
