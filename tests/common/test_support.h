#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <functional>

#include <nlohmann/json.hpp>

#include "scan/scan_view.h"

namespace vantrel::test {

// The unpacked fixture image NAME (e.g. "ntfs_main.img") in the build tree.
std::string FixturePath(const std::string& name);
// A file next to the committed fixtures, e.g. "ntfs/manifest.json".
std::string FixtureSourcePath(const std::string& relative);
nlohmann::json ReadJsonFile(const std::string& path);

std::string Sha256OfFile(const std::string& path);
std::string Sha256OfBytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Relative path -> SHA-256 of every regular file under a folder (empty when the folder is missing).
std::map<std::string, std::string> TreeHashes(const std::string& root);
// TreeHashes of a recovery's output folder without its recovery-manifest.csv.
std::map<std::string, std::string> RecoveredFileHashes(const std::string& root);

// A fresh private folder under the system's temporary folder, removed by the destructor.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// A TScanView that records every call as one line of text, in order, and answers from fields.
class TRecordingView : public TScanView {
 public:
  TScanSelection Selection;
  std::vector<size_t> Checked;
  bool PickFolderAnswer = false;
  bool WriteOverwrittenAnswer = false;
  std::string PickFolderPath;
  std::vector<std::string> Calls;  // e.g. "SetRunState(true)", "ShowError(…)", "FillResultsList"
  std::vector<std::error_code> ErrorCauses;  // of each ShowError, in order
  std::vector<std::string> Memo;
  std::string StatusText;
  std::function<void()> OnFill;

  TScanSelection GetSelection() override { return Selection; }
  void ShowWarning(const std::string& text) override { Calls.push_back("ShowWarning(" + text + ")"); }
  void ShowError(const std::string& text, const std::error_code& cause) override {
    Calls.push_back("ShowError(" + text + ")");
    ErrorCauses.push_back(cause);
  }
  void ShowInformation(const std::string& text) override { Calls.push_back("ShowInformation(" + text + ")"); }
  void SetRunState(bool running) override {
    Calls.push_back(running ? "SetRunState(true)" : "SetRunState(false)");
  }
  void SetProgress(bool marquee, int position) override {
    LastMarquee = marquee;
    LastPosition = position;
  }
  void SetStatusText(const std::string& text) override { StatusText = text; }
  void ClearLogMemo() override { Memo.clear(); }
  void AppendLogMemo(const std::string& line) override { Memo.push_back(line); }
  void ClearResultsList() override { Calls.push_back("ClearResultsList"); }
  void FillResultsList() override {
    Calls.push_back("FillResultsList");
    if (OnFill) OnFill();
  }
  std::vector<size_t> CheckedRows() override { return Checked; }
  bool AskWriteOverwritten(int count) override {
    Calls.push_back("AskWriteOverwritten(" + std::to_string(count) + ")");
    return WriteOverwrittenAnswer;
  }
  bool PickOutputFolder(std::string& folder) override {
    Calls.push_back("PickOutputFolder");
    folder = PickFolderPath;
    return PickFolderAnswer;
  }
  bool RefuseOutputFolder(const std::string& reason) override {
    Calls.push_back("RefuseOutputFolder(" + reason + ")");
    return false;
  }
  void ShowRecoveryResult(const std::string& text, const std::string& outputFolder) override {
    Calls.push_back("ShowRecoveryResult(" + text + " | " + outputFolder + ")");
  }

  bool LastMarquee = false;
  int LastPosition = 0;

  // The memo lines without their "hh:nn:ss  " time stamps.
  std::vector<std::string> MemoMessages() const;
};

}  // namespace vantrel::test
