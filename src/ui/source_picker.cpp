/*
 * Sets up the "Where to Scan" selector with four cards: a disk, a disk image file, a folder and a
 * disk's Recycle Bin. The drive lists come from the injected FListDrives and are rebuilt by
 * FillDriveList, which keeps the chosen device path where it can. A partition chooser sits beside
 * the disk and the image field; FillPartitionList probes the source path and shows it only when
 * partitions are found. Fill must follow the constructor: it fills the lists and only then
 * connects the image, disk and folder fields. ReadSelection gathers every card's value into the
 * scan request.
 */
#include "ui/source_picker.h"

#include <sys/stat.h>

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include "scan/partition_list.h"
#include "scan/text.h"
#include "ui/result_sort.h"

namespace vantrel {

namespace {

// Items pair by position with the cards the constructor adds, in the same order.
const char* const kWhereItems[] = {"Disk", "Disk Image", "Folder", "Recycle Bin"};

// Pairs of "description|patterns", turned into Qt's filter form by ToQtNameFilters each time the
// dialog opens.
const char kDiskImageFilter[] =
    "Disk images (*.dd;*.img;*.raw;*.bin;*.aff;*.E01;*.ewf;*.Ex01;*.vmdk;*.vhd;*.vhdx;*.qcow2;*.qcow;*.001)|*.dd;*.img;*.raw;*.bin;*.aff;*.E01;*.ewf;*.Ex01;*.vmdk;*.vhd;*.vhdx;*.qcow2;*.qcow;*.001|"
    "Raw images (*.dd;*.img;*.raw;*.bin)|*.dd;*.img;*.raw;*.bin|AFF images (*.aff)|*.aff|"
    "EWF images (*.E01;*.ewf)|*.E01;*.ewf|All files (*.*)|*.*";

QComboBox* MakeDriveCombo(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  // Editable so a device path can be typed; NoInsert keeps typed text out of the items, and
  // DriveValue returns such text as it stands.
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  // Completion in the field itself: a completion pop-up stayed over the window and ate the next click.
  combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
  // Long drive texts must not widen the window's smallest size.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(12);
  // A narrow field shows where the text begins: the device name.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] { combo->lineEdit()->setCursorPosition(0); });
  return combo;
}

// A partition chooser beside a card's source field; hidden until the source has a partition table.
QComboBox* AddPartitionCombo(QWidget* card, const char* name) {
  auto* combo = new QComboBox(card);
  combo->setObjectName(QString::fromLatin1(name));
  combo->setToolTip(QStringLiteral("Partition to scan"));
  combo->hide();
  // The card's layout must be a QHBoxLayout; index 1 places the chooser right after the layout's
  // first item.
  static_cast<QHBoxLayout*>(card->layout())->insertWidget(1, combo);
  return combo;
}

// The partition a card's chooser names, 0 when it is hidden (the source as it is).
int ChosenPartition(const QComboBox* combo) { return combo->isHidden() ? 0 : combo->currentData().toInt(); }

QPushButton* MakeButton(const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text));
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

QString DriveToolTip(const TDriveItem& drive) {
  // The full device path and the size formatted with the locale's decimal point, followed by the
  // disk kind and the file system when known.
  QString tip = QString::fromStdString(drive.DevicePath) + QStringLiteral(" — ") +
                QString::fromStdString(FormatSizeText(static_cast<int64_t>(drive.SizeBytes),
                                                      QLocale().decimalPoint().toStdString()));
  tip += drive.IsWholeDisk ? QStringLiteral(", whole disk") : QStringLiteral(", partition");
  if (!drive.FileSystem.empty()) tip += QStringLiteral(", ") + QString::fromStdString(drive.FileSystem);
  return tip;
}

}  // namespace

TSourcePicker::TSourcePicker(std::function<std::vector<TDriveItem>()> listDrives, QWidget* parent)
    : TCardSelector("GroupBox4", "Where to Scan", "cbWhereToScan", "CardPanelWhereToScan", parent),
      FListDrives(std::move(listDrives)) {
  cbDisk = MakeDriveCombo("cbDisk");
  btnDiskRefresh = MakeButton("btnDiskRefresh", "Update");
  cbDiskPartition = AddPartitionCombo(AddCard("CardDisk", cbDisk, btnDiskRefresh), "cbDiskPartition");
  EdDiskImagePath = new QLineEdit;
  EdDiskImagePath->setObjectName(QStringLiteral("EdDiskImagePath"));
  btnDiskImageBrowse = MakeButton("btnDiskImageBrowse", "Browse...");
  cbPartition = AddPartitionCombo(AddCard("CardDiskImage", EdDiskImagePath, btnDiskImageBrowse), "cbPartition");
  edFolder = new QLineEdit;
  edFolder->setObjectName(QStringLiteral("edFolder"));
  btnFolderBrowse = MakeButton("btnFolderBrowse", "Browse...");
  AddCard("CardFolder", edFolder, btnFolderBrowse);
  cbRecycleBinDisk = MakeDriveCombo("cbRecycleBinDisk");
  btnRefreshRecycleBinDisk = MakeButton("btnRefreshRecycleBinDisk", "Update");
  AddCard("CardRecycleBin", cbRecycleBinDisk, btnRefreshRecycleBinDisk);

  Selector()->setToolTip(QStringLiteral("Where to look for deleted files: a disk or partition, a disk image "
                                        "file, a folder, or a disk's Recycle Bin"));
  cbDisk->setToolTip(QStringLiteral("The disk or partition to scan; it is only read, never written"));
  EdDiskImagePath->setToolTip(
      QStringLiteral("A disk image file: raw (.img, .dd), E01, VMDK, VHD(X), qcow2 or a split set"));
  EdDiskImagePath->setPlaceholderText(QStringLiteral("Path of a disk image file"));
  edFolder->setToolTip(QStringLiteral("A folder on a local disk: only deleted files that were in it are listed"));
  edFolder->setPlaceholderText(QStringLiteral("Path of a folder on a local disk"));
  cbRecycleBinDisk->setToolTip(QStringLiteral("The disk whose Recycle Bin is searched"));

  // One dialog is kept and reused; its name filters are set again before each exec.
  dlgOpen = new QFileDialog(this);
  dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
  dlgOpen->setWindowTitle(QStringLiteral("Select disk image to scan"));

  connect(Selector(), &QComboBox::currentIndexChanged, this, &TSourcePicker::ShowCard);
  connect(btnDiskRefresh, &QPushButton::clicked, this, &TSourcePicker::RefreshDisks);
  connect(btnRefreshRecycleBinDisk, &QPushButton::clicked, this, &TSourcePicker::RefreshRecycleBinDisks);
}

void TSourcePicker::Fill() {
  {
    const QSignalBlocker block(Selector());
    for (const char* item : kWhereItems) Selector()->addItem(QString::fromLatin1(item));
    Selector()->setCurrentIndex(0);
  }
  ShowCard(Selector()->currentIndex());

  // The drives are listed once and serve both lists.
  const std::vector<TDriveItem> drives = FListDrives();
  FillDriveList(cbDisk, QString(), drives);
  FillDriveList(cbRecycleBinDisk, QString(), drives);
  // The Recycle Bin list prefers the system's volume; when it is not listed, FillDriveList's
  // choice of the first item stays.
  const int systemIndex = cbRecycleBinDisk->findData(QString::fromStdString(SystemRecycleBinDrive(drives)));
  if (systemIndex >= 0) cbRecycleBinDisk->setCurrentIndex(systemIndex);

  connect(btnDiskImageBrowse, &QPushButton::clicked, this, &TSourcePicker::BrowseDiskImage);
  connect(EdDiskImagePath, &QLineEdit::textChanged, this,
          [this](const QString& path) { FillPartitionList(cbPartition, path); });
  connect(cbDisk, &QComboBox::currentTextChanged, this,
          [this] { FillPartitionList(cbDiskPartition, DriveValue(cbDisk)); });
  // The disk list was filled before the connection above existed, so its partitions are read here
  // once.
  FillPartitionList(cbDiskPartition, DriveValue(cbDisk));
  connect(btnFolderBrowse, &QPushButton::clicked, this, &TSourcePicker::BrowseFolder);
}

void TSourcePicker::ReadSelection(TScanSelection& s) const {
  s.WhereIndex = Selector()->currentIndex();
  s.WhereText = Selector()->currentText().toStdString();
  s.DiskText = DriveValue(cbDisk).toStdString();
  s.DiskImagePath = EdDiskImagePath->text().toStdString();
  s.FolderText = edFolder->text().toStdString();
  s.RecycleBinDiskText = DriveValue(cbRecycleBinDisk).toStdString();
  // Only the disk and image cards have a partition; for other sources PartitionNumber keeps
  // whatever value it had in `s`.
  if (s.WhereIndex == swDisk) s.PartitionNumber = ChosenPartition(cbDiskPartition);
  if (s.WhereIndex == swDiskImage) s.PartitionNumber = ChosenPartition(cbPartition);
}

void TSourcePicker::ApplyStartSelection(const TStartSelection& selection) {
  if (selection.WhereIndex >= 0) Selector()->setCurrentIndex(selection.WhereIndex);
  QComboBox* partitions = nullptr;
  switch (selection.WhereIndex) {
    case swDisk:
      // Setting the source first lets the connections made in Fill rebuild the partition list, so
      // the lookup below searches the new partitions.
      cbDisk->setCurrentText(selection.Source);
      partitions = cbDiskPartition;
      break;
    case swDiskImage:
      EdDiskImagePath->setText(selection.Source);
      partitions = cbPartition;
      break;
    case swFolder:
      edFolder->setText(selection.Source);
      break;
    case swRecycleBin:
      cbRecycleBinDisk->setCurrentText(selection.Source);
      break;
    default:
      break;
  }
  if (partitions && selection.PartitionNumber > 0) {
    // findData compares against the partition Number stored as each item's data.
    const int index = partitions->findData(selection.PartitionNumber);
    if (index >= 0) partitions->setCurrentIndex(index);
  }
}

std::vector<QLineEdit*> TSourcePicker::Fields() const {
  return {EdDiskImagePath, edFolder, cbDisk->lineEdit(), cbRecycleBinDisk->lineEdit()};
}

void TSourcePicker::RefreshDisks() {
  // The value is read before the refill; FillDriveList blocks signals, so the partition list is
  // refreshed by hand below.
  const QString remembered = DriveValue(cbDisk);
  const std::vector<TDriveItem> drives = FListDrives();
  FillDriveList(cbDisk, QString(), drives);
  FillDriveList(cbRecycleBinDisk, QString(), drives);
  const int index = cbDisk->findData(remembered);
  if (index >= 0) cbDisk->setCurrentIndex(index);
  FillPartitionList(cbDiskPartition, DriveValue(cbDisk));
  emit StatusText(QStringLiteral("Drive list refreshed."));
}

void TSourcePicker::RefreshRecycleBinDisks() {
  FillDriveList(cbRecycleBinDisk, QString(), FListDrives());
  emit StatusText(QStringLiteral("Recycle Bin drive list refreshed."));
}

QString TSourcePicker::DriveItemText(const TDriveItem& drive) {
  QString name = QString::fromStdString(drive.DevicePath);
  if (name.startsWith(QStringLiteral("/dev/"))) name = name.mid(5);
  // Example: 16,000,000,000 bytes → 15,625,000 KB → 15,258.8 MB → 14.9 GB, which stops the loop;
  // TB is the largest unit. Sizes under 1024 bytes are shown in bytes.
  const double size = static_cast<double>(drive.SizeBytes);
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = size / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  QString text = name + QStringLiteral(" — ");
  text += drive.SizeBytes < 1024 ? QStringLiteral("%1 B").arg(drive.SizeBytes)
                                 : QStringLiteral("%1 %2").arg(QLocale().toString(value, 'f', 1), QLatin1String(units[unit]));
  if (!drive.FileSystem.empty()) text += QLatin1Char(' ') + QString::fromStdString(drive.FileSystem);
  if (!drive.Label.empty())
    text += QStringLiteral(" \"%1\"").arg(QString::fromStdString(EscapeControlChars(drive.Label)));
  return text;
}

QString TSourcePicker::DriveValue(const QComboBox* combo) {
  // The trimmed text must match an item's display text exactly to yield that item's device path;
  // otherwise the typed text is the value, e.g. "/dev/sdc".
  const QString text = combo->currentText().trimmed();
  const int index = combo->findText(text);
  if (index >= 0) return combo->itemData(index).toString();
  return text;
}

void TSourcePicker::FillDriveList(QComboBox* combo, QString preferred, const std::vector<TDriveItem>& drives) {
  // An empty preferred value means the current one, so a refill keeps the user's choice when that
  // device is still listed.
  if (preferred.isEmpty()) preferred = DriveValue(combo);
  // Blocked so clearing and refilling neither refills the partition list nor triggers the cursor
  // reset for each item.
  const QSignalBlocker block(combo);
  combo->clear();
  for (const TDriveItem& drive : drives) {
    combo->addItem(DriveItemText(drive), QString::fromStdString(drive.DevicePath));
    combo->setItemData(combo->count() - 1, DriveToolTip(drive), Qt::ToolTipRole);
  }
  int index = combo->findData(preferred);
  // When the preferred device is gone, the disk list picks the first removable drive or nothing;
  // every other list takes its first item. With no drives the index is -1 and the edit text is
  // cleared.
  if (index < 0 && combo == cbDisk) {
    // Nothing is scanned by accident: only a card or a stick is chosen without the user.
    const auto removable = std::find_if(drives.begin(), drives.end(), [](const TDriveItem& d) { return d.Removable; });
    if (removable != drives.end()) index = combo->findData(QString::fromStdString(removable->DevicePath));
  } else if (index < 0 && combo->count() > 0) {
    index = 0;
  }
  combo->setCurrentIndex(index);
  if (index < 0) combo->setEditText(QString());
  combo->lineEdit()->setCursorPosition(0);
}

// Example: "Raw images (*.dd;*.img)|*.dd;*.img" becomes "Raw images (*.dd *.img)". The
// description's own pattern text is cut at its last " (" and rebuilt from the patterns part; "*.*"
// becomes "*", and a trailing description without patterns is dropped.
QStringList TSourcePicker::ToQtNameFilters(const QString& pairs) {
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    const qsizetype open = description.lastIndexOf(QStringLiteral(" ("));
    if (open >= 0) description.truncate(open);
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << (pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern.trimmed());
    filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

void TSourcePicker::BrowseDiskImage() {
  dlgOpen->setNameFilters(ToQtNameFilters(QString::fromLatin1(kDiskImageFilter)));
  const bool accepted = dlgOpen->exec() == QDialog::Accepted;
  // Done whether or not the dialog was accepted.
  HideCompletionPopups(dlgOpen);
  if (accepted && !dlgOpen->selectedFiles().isEmpty()) EdDiskImagePath->setText(dlgOpen->selectedFiles().constFirst());
}

void TSourcePicker::HideCompletionPopups(QWidget* dialog) {
  for (QCompleter* completer : dialog->findChildren<QCompleter*>())
    if (completer->popup() != nullptr) completer->popup()->hide();
}

void TSourcePicker::FillPartitionList(QComboBox* combo, const QString& sourcePath) {
  // Cleared and hidden first, so every early return leaves the chooser hidden and ChosenPartition
  // yields 0, the source as a whole.
  combo->clear();
  combo->hide();
  const std::string path = sourcePath.trimmed().toStdString();
  // Only files and block devices: opening a pipe would block the window.
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return;
  TDiskPartitions disk;
  try {
    disk = ListDiskPartitions(path);
  } catch (const std::exception&) {
    return;  // not (yet) a readable source; the scan reports why
  }
  if (disk.Table.Partitions.empty()) return;
  QString tip = QStringLiteral("Partition to scan");
  for (const std::string& problem : disk.Table.Problems) tip += QLatin1Char('\n') + QString::fromStdString(problem);
  combo->setToolTip(tip);
  // The first added item becomes current by itself; the loop moves the choice to the default
  // partition when one of them carries its number.
  const int chosen = DefaultPartitionNumber(disk);
  for (size_t i = 0; i < disk.Table.Partitions.size(); ++i) {
    const TPartition& partition = disk.Table.Partitions[i];
    combo->addItem(QString::fromStdString(PartitionChoiceText(partition, disk.Kinds[i])), partition.Number);
    if (partition.Number == chosen) combo->setCurrentIndex(combo->count() - 1);
  }
  combo->show();
  // Emitted only when the chooser is shown.
  emit LayoutChanged();
}

void TSourcePicker::BrowseFolder() {
  const QString current = edFolder->text().trimmed();
  // The dialog starts in the typed folder only when that folder exists.
  const QString start = !current.isEmpty() && QDir(current).exists() ? current : QString();
  const QString folder = QFileDialog::getExistingDirectory(window(), QStringLiteral("Select folder to scan"), start);
  if (!folder.isEmpty()) edFolder->setText(QDir::toNativeSeparators(folder));
}

}  // namespace vantrel
