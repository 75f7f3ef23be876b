#include "cli/cli_view.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/os_error.h"

namespace vantrel {

void TCliView::ClearProgressLine() {
  if (!FProgressLineShown) return;
  std::fputs("\r\033[K", stderr);
  FProgressLineShown = false;
}

void TCliView::ShowWarning(const std::string& text) {
  ClearProgressLine();
  std::cerr << text << "\n";
  FFailed = true;
}

void TCliView::ShowError(const std::string& text) {
  ClearProgressLine();
  std::cerr << "Error: " << text << "\n";
  if (geteuid() != 0 && text.find(ErrnoText(EACCES)) != std::string::npos)
    std::cerr << "This user may not read the source. Run vantrel-cli as root, e.g. with sudo.\n";
  FFailed = true;
}

void TCliView::ShowInformation(const std::string& text) {
  ClearProgressLine();
  std::cout << text << std::endl;
}

void TCliView::SetRunState(bool running) {
  if (!running) ClearProgressLine();
}

void TCliView::SetProgress(bool, int) {}

void TCliView::SetStatusText(const std::string& text) {
  if (!ShowProgress) return;
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 110) line = line.substr(0, 107) + "...";
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  FProgressLineShown = true;
}

void TCliView::AppendLogMemo(const std::string& line) {
  if (OnLogLine) OnLogLine(line.size() >= 10 ? line.substr(10) : line);
  if (!Verbose) return;
  ClearProgressLine();
  std::cerr << line << "\n";
}

void TCliView::FillResultsList() {
  ClearProgressLine();
  FResultsShown = true;
  FChecked = OnResults ? OnResults() : std::vector<size_t>{};
}

bool TCliView::PickOutputFolder(std::string& folder) {
  folder = OutputFolder;
  return !folder.empty();
}

}  // namespace vantrel
