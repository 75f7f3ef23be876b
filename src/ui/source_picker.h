#pragma once
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "scan/drive_list.h"
#include "scan/scan_view.h"
#include "ui/card_selector.h"
#include "ui/start_options.h"

class QComboBox;
class QFileDialog;
class QLineEdit;
class QPushButton;

namespace vantrel {

// "Where to Scan": a disk (with its partitions), a disk image file (with its partitions), a folder
// or a disk's Recycle Bin, with the drive lists and the browse dialogs.
class TSourcePicker : public TCardSelector {
  Q_OBJECT

 public:
  // `listDrives` lists the machine's disks and partitions.
  TSourcePicker(std::function<std::vector<TDriveItem>()> listDrives, QWidget* parent = nullptr);

  // Items and drive lists as at a first start: no disk chosen unless a removable one, the Recycle
  // Bin list on the system's volume.
  void Fill();
  // The source part of a scan request.
  void ReadSelection(TScanSelection& selection) const;
  void ApplyStartSelection(const TStartSelection& selection);
  // The fields in which Enter starts a scan.
  std::vector<QLineEdit*> Fields() const;

  void RefreshDisks();
  void RefreshRecycleBinDisks();
  void BrowseDiskImage();
  void BrowseFolder();
  // Lists the partitions of a whole-disk image or device in `combo`; hides it for any other source.
  void FillPartitionList(QComboBox* combo, const QString& sourcePath);

  // A drive list item: "sdb1 — 14.9 GB NTFS "Photos"" (the device path is the item's value).
  static QString DriveItemText(const TDriveItem& drive);
  // A file-dialog filter of "description|patterns|…" pairs in Qt's "description (patterns);;…" form.
  static QStringList ToQtNameFilters(const QString& pairs);

 signals:
  void StatusText(const QString& text);
  // A partition list came or went: the window's smallest size may change.
  void LayoutChanged();

 private:
  void FillDriveList(QComboBox* combo, QString preferred, const std::vector<TDriveItem>& drives);
  // The value of a drive list: the chosen item's device path, or what the user typed.
  static QString DriveValue(const QComboBox* combo);
  // Hides completion pop-ups a dialog leaves open, which would swallow the next click.
  static void HideCompletionPopups(QWidget* dialog);

  std::function<std::vector<TDriveItem>()> FListDrives;
  QComboBox* cbDisk = nullptr;
  QPushButton* btnDiskRefresh = nullptr;
  QComboBox* cbDiskPartition = nullptr;
  QLineEdit* EdDiskImagePath = nullptr;
  QPushButton* btnDiskImageBrowse = nullptr;
  QComboBox* cbPartition = nullptr;
  QLineEdit* edFolder = nullptr;
  QPushButton* btnFolderBrowse = nullptr;
  QComboBox* cbRecycleBinDisk = nullptr;
  QPushButton* btnRefreshRecycleBinDisk = nullptr;
  QFileDialog* dlgOpen = nullptr;
};

}  // namespace vantrel
