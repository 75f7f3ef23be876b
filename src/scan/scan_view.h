#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel {

// What the user chose in the window's selectors when "Fast Scan" was pressed.
struct TScanSelection {
  int WhereIndex = 0;  // item of "Where to Scan" (a TScanWhere)
  int WhatIndex = 0;   // item of "What to Search"
  std::string WhereText;
  std::string WhatText;
  std::string DiskText;            // cbDisk: a block-device path
  std::string DiskImagePath;       // EdDiskImagePath
  std::string FolderText;          // edFolder
  std::string RecycleBinDiskText;  // cbRecycleBinDisk: a block-device path
  std::array<std::string, 5> MaskTexts;
  int PartitionNumber = 0;  // a partition of a whole-disk source; 0 = the source as it is
};

// What the scan driver and recovery ask of a window. The Qt window, the command line and the
// tests' recording fake each implement it. Every call comes on the main thread.
class TScanView {
 public:
  virtual ~TScanView() = default;

  virtual TScanSelection GetSelection() = 0;

  virtual void ShowWarning(const std::string& text) = 0;
  // `cause` is the error's code (TVantrelError::Cause); advice and offers come from it alone.
  virtual void ShowError(const std::string& text, const std::error_code& cause) = 0;
  virtual void ShowInformation(const std::string& text) = 0;

  // Buttons, cursor and progress bar of the running (true) or idle state.
  virtual void SetRunState(bool running) = 0;
  // The progress bar: an endless animation when `marquee`, else `position` of 0..1000.
  virtual void SetProgress(bool marquee, int position) = 0;
  virtual void SetStatusText(const std::string& text) = 0;

  // The hidden run-log memo.
  virtual void ClearLogMemo() = 0;
  virtual void AppendLogMemo(const std::string& line) = 0;

  virtual void ClearResultsList() = 0;
  // Sorts and shows the driver's FFound (the list always shows FFound in its current order).
  virtual void FillResultsList() = 0;
  // Indexes in FFound of the ticked records, ascending; a record keeps its mark while the list
  // hides it (a filter), so these need not all be shown.
  virtual std::vector<size_t> CheckedRows() = 0;
  // Asks whether `count` of the chosen files, graded overwritten, are to be written anyway; true
  // writes them, false leaves them out.
  virtual bool AskWriteOverwritten(int count) = 0;
  // The folder picker titled "Select output folder"; false when cancelled.
  virtual bool PickOutputFolder(std::string& folder) = 0;
  // Tells why the chosen output folder cannot be used; true when the user wants to pick another,
  // false to give up the recovery. There is no way to use the folder anyway.
  virtual bool RefuseOutputFolder(const std::string& reason) = 0;
  // The last box of a recovery run; the window offers to open `outputFolder` from it.
  virtual void ShowRecoveryResult(const std::string& text, const std::string& outputFolder) = 0;
};

}  // namespace vantrel
