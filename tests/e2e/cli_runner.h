#pragma once
#include <string>

namespace vantrel::test {

struct TCliRun {
  int ExitCode = -1;
  std::string Out;
};

// A text in single quotes for the test's shell.
std::string ShellQuote(const std::string& text);

// Runs vantrel-cli with `args` and `tmpDir` as its temporary folder; stdout lands in Out, and stderr
// too when `withStderr`.
TCliRun RunCli(const std::string& tmpDir, const std::string& args, bool withStderr);

// The counts of a recovery's last lines ("Recovered: 20 (7 of them damaged); not written: 12
// overwritten[, 3 with no data left]; failed: 0"); all -1 when there is no such line.
struct TRecoverySummary {
  int Recovered = -1;
  int Damaged = -1;
  int Overwritten = -1;
  int NoData = -1;
  int Failed = -1;
};
TRecoverySummary ParseRecoverySummary(const std::string& out);

// As RunCli with stderr, but run as the user nobody (uid and gid 65534, no other groups) through
// setpriv, which needs root; `tmpDir` must be nobody's to write in.
TCliRun RunCliAsNobody(const std::string& tmpDir, const std::string& args);

}  // namespace vantrel::test
