#include "tools/command_line.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(CommandLine, QuotedArgumentsSplitBackExactly) {
  const std::vector<std::string> args = {
      "plain", "with space", "", "say \"hi\"", "ends with backslash\\", "two\\\\", "\\\"",
      "C:\\Program Files\\x\\", "tab\there", "\"", "a\\b\\\\c", "/tmp/weird \"name\" \\\\ here/"};
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + QuoteCommandArg(arg);
  EXPECT_EQ(SplitCommandLine(line), args);
}

TEST(CommandLine, SplitsByTheArgvRules) {
  struct TCase {
    std::string Line;
    std::vector<std::string> Args;
  };
  const TCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"a  b   c", {"a", "b", "c"}},
      {"  lead trail  ", {"lead", "trail"}},
      {"\"/opt/my tools/fls\" -f fat -r \"/dev/sdb1\"", {"/opt/my tools/fls", "-f", "fat", "-r", "/dev/sdb1"}},
      {"a\\\\b", {"a\\\\b"}},                 // backslashes not before a quote stay literal
      {"\"a\\\\\" b", {"a\\", "b"}},           // 2n backslashes + quote: n backslashes, quote closes
      {"\"a\\\\\\\" b\"", {"a\\\" b"}},       // 2n+1: n backslashes and a literal quote
      {"x\"y z\"w", {"xy zw"}},                // quotes group inside one argument
      {"\"\" x", {"", "x"}},                   // an empty quoted argument is kept
      {"\"open ended", {"open ended"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << c.Line;
}

TEST(CommandLine, QuoteAlwaysWrapsInDoubleQuotes) {
  EXPECT_EQ(QuoteCommandArg("/tmp/a b"), "\"/tmp/a b\"");
  EXPECT_EQ(QuoteCommandArg(""), "\"\"");
  EXPECT_EQ(QuoteCommandArg("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(QuoteCommandArg("dir\\"), "\"dir\\\\\"");
}

}  // namespace
}  // namespace vantrel
