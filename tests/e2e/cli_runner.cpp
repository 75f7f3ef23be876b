/*
 * Runs the vantrel-cli binary through the shell with popen and collects what it prints. RunCli and
 * RunCliAsNobody each build one command line that sets TMPDIR to the test's folder and removes
 * XDG_RUNTIME_DIR from the environment. They pass it to RunCommand, which gathers the output and
 * the exit status. ParseRecoverySummary reads the counts from a recovery's summary line in that
 * output.
 */
#include "e2e/cli_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

namespace vantrel::test {

// Wraps the text in single quotes so that the shell keeps a path with spaces as one word.
std::string ShellQuote(const std::string& text) { return "'" + text + "'"; }

TRecoverySummary ParseRecoverySummary(const std::string& out) {
  static const std::regex kLine(
      R"(Recovered: (\d+) \((\d+) of them damaged\); not written: (\d+) overwritten(, (\d+) with no data left)?; failed: (\d+))");
  TRecoverySummary summary;
  std::smatch match;
  // With no summary line in the output, every count stays -1.
  if (!std::regex_search(out, match, kLine)) return summary;
  summary.Recovered = std::stoi(match[1]);
  summary.Damaged = std::stoi(match[2]);
  summary.Overwritten = std::stoi(match[3]);
  // Group 5 sits inside the optional group 4, so a line without ", N with no data left" gives
  // NoData 0, not -1.
  summary.NoData = match[5].matched ? std::stoi(match[5]) : 0;
  summary.Failed = std::stoi(match[6]);
  return summary;
}

namespace {

TCliRun RunCommand(const std::string& command) {
  TCliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  // When popen fails, Out is empty and ExitCode stays -1.
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Out.append(buffer, n);
  int status = pclose(pipe);
  // A CLI ended by a signal also reports -1, the same as a failed popen.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TCliRun RunCli(const std::string& tmpDir, const std::string& args, bool withStderr) {
  // `args` is appended unquoted, so callers quote their own paths within it.
  return RunCommand("env -u XDG_RUNTIME_DIR TMPDIR=" + ShellQuote(tmpDir) + " " + ShellQuote(VANTREL_CLI) + " " + args +
                    (withStderr ? " 2>&1" : " 2>/dev/null"));
}

TCliRun RunCliAsNobody(const std::string& tmpDir, const std::string& args) {
  return RunCommand("env -u XDG_RUNTIME_DIR TMPDIR=" + ShellQuote(tmpDir) +
                    " setpriv --reuid=65534 --regid=65534 --clear-groups " + ShellQuote(VANTREL_CLI) + " " + args +
                    " 2>&1");
}

}  // namespace vantrel::test
