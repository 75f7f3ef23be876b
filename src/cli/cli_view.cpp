/*
 * Implements the terminal view of a scan. Messages go to stderr or stdout with control characters
 * escaped, the status text is drawn as one rewritten line on stderr, and results and log lines are
 * handed to callbacks the caller sets. Each printing method first clears a shown status line,
 * tracked in FProgressLineShown, so no text lands after a half-drawn line. Warnings, errors and a
 * refused output folder set flags the caller reads once the run is over.
 */
#include "cli/cli_view.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

namespace {

// Control characters escaped line by line: a message may span lines, a name in it may not reach
// the terminal as anything but text.
std::string TerminalText(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t lineBreak = text.find('\n', start);
    // Example: "a\x01\nb" keeps its line break, and only the control character inside the first
    // line is escaped.
    out += EscapeControlChars(std::string_view(text).substr(start, lineBreak - start));
    if (lineBreak == std::string::npos) break;
    out += '\n';
    start = lineBreak + 1;
  }
  return out;
}

}  // namespace

std::string TCliView::ErrorAdvice(const std::error_code& cause, bool runningAsRoot) {
  if (IsSourceAccessDenied(cause) && !runningAsRoot) return "Run vantrel-cli as root, e.g. with sudo.";
  if (cause == ekWholeDisk) return "Scan one of them with --partition N.";
  return "";
}

void TCliView::ClearProgressLine() {
  if (!FProgressLineShown) return;
  // \r returns to column 0 and ESC[K erases to the end of the line, which wipes the status line.
  std::fputs("\r\033[K", stderr);
  FProgressLineShown = false;
}

void TCliView::ShowWarning(const std::string& text) {
  ClearProgressLine();
  std::cerr << TerminalText(text) << "\n";
  FFailed = true;
}

void TCliView::ShowError(const std::string& text, const std::error_code& cause) {
  ClearProgressLine();
  std::cerr << "Error: " << TerminalText(text) << "\n";
  const std::string advice = ErrorAdvice(cause, geteuid() == 0);
  if (!advice.empty()) std::cerr << advice << "\n";
  FFailed = true;
}

void TCliView::ShowInformation(const std::string& text) {
  ClearProgressLine();
  std::cout << TerminalText(text) << std::endl;
}

void TCliView::SetRunState(bool running) {
  if (!running) ClearProgressLine();
}

// The progress bar has no terminal form; only the status text is drawn.
void TCliView::SetProgress(bool, int) {}

void TCliView::SetStatusText(const std::string& text) {
  if (!ShowProgress) return;
  std::string line = EscapeControlChars(text.substr(0, text.find('\n')));
  // Long lines are cut so they stay on one terminal line: 107 characters plus "..." make 110.
  if (line.size() > 110) line = line.substr(0, 107) + "...";
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  FProgressLineShown = true;
}

void TCliView::AppendLogMemo(const std::string& line) {
  // The first 10 characters are dropped as the time stamp; shorter lines are passed on whole.
  if (OnLogLine) OnLogLine(line.size() >= 10 ? line.substr(10) : line);
  if (!Verbose) return;
  ClearProgressLine();
  std::cerr << line << "\n";
}

void TCliView::FillResultsList() {
  ClearProgressLine();
  FResultsShown = true;
  // The rows OnResults returns become the ones CheckedRows reports for a recovery.
  FChecked = OnResults ? OnResults() : std::vector<size_t>{};
}

bool TCliView::PickOutputFolder(std::string& folder) {
  folder = OutputFolder;
  return !folder.empty();
}

bool TCliView::RefuseOutputFolder(const std::string& reason) {
  ClearProgressLine();
  std::cerr << "Error: " << TerminalText(reason) << "\n";
  FOutputRefused = true;
  return false;
}

void TCliView::ShowRecoveryResult(const std::string& text, const std::string&) { ShowInformation(text); }

}  // namespace vantrel
