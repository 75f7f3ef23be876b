/*
 * Presents a borrowed list of found files as a six-column Qt table with check boxes and condition
 * colours. Rows and records are kept apart: FRows maps each shown row to a record position, while
 * FChecked and FCheckedCount belong to record positions, so marks survive filtering and
 * re-sorting. ResetRecords installs the records and clears marks and rows, ShowRecords then picks
 * the rows to show, and ReorderRecords carries the marks along when the records are rearranged.
 */
#include "ui/results_model.h"

#include <algorithm>

#include <QLocale>

#include "ui/result_sort.h"

namespace vantrel {

// Classifies by the start of the condition text only, so whatever follows the leading word is
// ignored; "Good" counts as damaged, and empty or any other text is Unknown.
TConditionClass ClassifyCondition(const TFoundFile& file) {
  const std::string_view text = file.DamageText.str();
  if (text.starts_with("Excellent")) return TConditionClass::Intact;
  if (text.starts_with("Overwritten")) return TConditionClass::Overwritten;
  if (text.starts_with("Good") || text.starts_with("Damaged") || text.starts_with("Poor"))
    return TConditionClass::Damaged;
  return TConditionClass::Unknown;
}

QColor ConditionColor(TConditionClass kind) {
  switch (kind) {
    case TConditionClass::Intact: return QColor(0x1b, 0x7a, 0x2e);
    case TConditionClass::Damaged: return QColor(0xb3, 0x6b, 0x00);
    case TConditionClass::Overwritten: return QColor(0xc0, 0x1c, 0x28);
    // Unknown and any value outside the enumeration both fall through to grey.
    case TConditionClass::Unknown: break;
  }
  return QColor(0x6b, 0x6b, 0x6b);
}

QString ConditionLegend() {
  return QStringLiteral(
      "Green: intact (its clusters are free)\n"
      "Amber: damaged (some clusters are in use by other files, or the content does not match its type)\n"
      "Red: overwritten (other files now use its clusters)\n"
      "Grey: unknown (the file system keeps no allocation to check against)");
}

QStringList TResultsModel::ColumnCaptions() { return {"File", "Path", "Size", "Modified", "Condition", "Found by"}; }

void TResultsModel::ResetRecords(const std::vector<TFoundFile>* found) {
  beginResetModel();
  FFound = found;
  FRows.clear();
  // Marks are sized to the new records and all cleared; FRows stays empty, so no row shows until
  // ShowRecords is called.
  FChecked.assign(found != nullptr ? found->size() : 0, false);
  // The locale's decimal point is read once here and used for every Size text until the next
  // reset.
  FDecimalPoint = QLocale().decimalPoint();
  endResetModel();
  if (FCheckedCount != 0) {
    FCheckedCount = 0;
    emit CheckedCountChanged(0);
  }
}

// New position i takes the mark of old position order[i], the same rule ReorderRecords applies to
// the records. FRows is not touched and no signal is sent, and FCheckedCount stays right only when
// order is a permutation of all positions.
void TResultsModel::ReorderRecords(const std::vector<uint32_t>& order) {
  std::vector<bool> checked(order.size(), false);
  for (size_t i = 0; i < order.size(); ++i) checked[i] = order[i] < FChecked.size() && FChecked[order[i]];
  FChecked = std::move(checked);
}

void TResultsModel::ShowRecords(std::vector<uint32_t> positions) {
  beginResetModel();
  const size_t count = FChecked.size();
  // Dropping positions past the marks keeps IsChecked and data from indexing FChecked out of
  // range.
  std::erase_if(positions, [count](uint32_t position) { return position >= count; });
  FRows = std::move(positions);
  endResetModel();
}

void TResultsModel::Clear() { ResetRecords(nullptr); }

bool TResultsModel::IsChecked(int row) const {
  return row >= 0 && static_cast<size_t>(row) < FRows.size() && FChecked[FRows[row]];
}

// Ignoring out-of-range records and marks already in the wanted state keeps FCheckedCount equal to
// the number of set marks; no signal is sent, which is left to the callers.
void TResultsModel::SetMark(uint32_t record, bool checked) {
  if (record >= FChecked.size() || FChecked[record] == checked) return;
  FChecked[record] = checked;
  FCheckedCount += checked ? 1 : -1;
}

void TResultsModel::AnnounceMarks() {
  // The changed records may sit on any shown row, so the whole first column is reported.
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, 0), {Qt::CheckStateRole});
  emit CheckedCountChanged(FCheckedCount);
}

void TResultsModel::SetChecked(const std::vector<int>& rows, bool checked) {
  int first = -1, last = -1;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= FRows.size()) continue;
    SetMark(FRows[row], checked);
    // Rows are view rows; one signal covers the span from the lowest to the highest valid row,
    // e.g. rows {5, 2, 9} report rows 2 to 9, and a list with no valid row sends nothing.
    first = first < 0 ? row : std::min(first, row);
    last = std::max(last, row);
  }
  if (first < 0) return;
  emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
  emit CheckedCountChanged(FCheckedCount);
}

void TResultsModel::SetRecordsChecked(const std::vector<uint32_t>& records, bool checked) {
  for (uint32_t record : records) SetMark(record, checked);
  AnnounceMarks();
}

// Record positions come back ascending, not in row order, and include marked records that the
// current filter hides.
std::vector<size_t> TResultsModel::CheckedRecords() const {
  std::vector<size_t> records;
  records.reserve(static_cast<size_t>(FCheckedCount));
  for (size_t i = 0; i < FChecked.size(); ++i)
    if (FChecked[i]) records.push_back(i);
  return records;
}

void TResultsModel::SetCheckable(bool checkable) {
  if (checkable == FCheckable) return;
  FCheckable = checkable;
  // An empty role list means every role of the first column changed, so views redraw the check
  // boxes.
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, 0));
}

int TResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kResultColumnCount; }

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
  if (FFound == nullptr || !index.isValid() || static_cast<size_t>(index.row()) >= FRows.size()) return {};
  const uint32_t record = FRows[static_cast<size_t>(index.row())];
  if (record >= FFound->size()) return {};
  const TFoundFile& f = (*FFound)[record];
  const int column = index.column();
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    QString text;
    switch (column) {
      case rcFile: text = QString::fromStdString(DisplayFileName(f.FullPath)); break;
      case rcPath: text = QString::fromStdString(DisplayFolder(f.FullPath)); break;
      case rcSize: text = QString::fromStdString(FormatSizeText(f.SizeBytes, FDecimalPoint.toStdString())); break;
      case rcModified: text = QString::fromStdString(DisplayModified(f)); break;
      case rcCondition: text = QString::fromStdString(DisplayCondition(f)); break;
      case rcFoundBy: text = QString::fromLatin1(FoundByText(f.FoundBy)); break;
      default: return {};
    }
    if (role == Qt::ToolTipRole && column == rcCondition) text += QStringLiteral("\n\n") + ConditionLegend();
    return text;
  }
  if (role == Qt::CheckStateRole && column == rcFile) return FChecked[record] ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::ForegroundRole && column == rcCondition) return ConditionColor(ClassifyCondition(f));
  if (role == Qt::TextAlignmentRole && column == rcSize) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool TResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!FCheckable || !index.isValid() || index.column() != rcFile || role != Qt::CheckStateRole) return false;
  if (static_cast<size_t>(index.row()) >= FRows.size()) return false;
  // Only Qt::Checked marks; any other state, partial included, unmarks. Both signals go out even
  // when the mark was already in that state.
  SetMark(FRows[static_cast<size_t>(index.row())], value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit CheckedCountChanged(FCheckedCount);
  return true;
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Check boxes appear only in the File column and only while the model is checkable; setData
  // refuses every other case.
  if (index.column() == rcFile && FCheckable) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  const QStringList captions = ColumnCaptions();
  if (section < 0 || section >= captions.size()) return {};
  if (role == Qt::DisplayRole) return captions[section];
  if (role == Qt::ToolTipRole && section == rcCondition) return ConditionLegend();
  if (role == Qt::ToolTipRole && section == rcFoundBy)
    return QStringLiteral("How the file was found: mft (the file table), directory (a folder entry), "
                          "leftover-record (a record of an earlier file system), carved (by its content), "
                          "tool (The Sleuth Kit)");
  return {};
}

}  // namespace vantrel
