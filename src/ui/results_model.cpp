#include "ui/results_model.h"

#include <algorithm>

#include <QLocale>

#include "ui/result_sort.h"

namespace vantrel {

QStringList TResultsModel::ColumnCaptions() { return {"File", "Path", "Size", "Modified", "Condition", "Found by"}; }

void TResultsModel::ResetRecords(size_t count) {
  beginResetModel();
  FRows.clear();
  FChecked.assign(count, false);
  endResetModel();
}

void TResultsModel::ReorderRecords(const std::vector<uint32_t>& order) {
  std::vector<bool> checked(order.size(), false);
  for (size_t i = 0; i < order.size(); ++i) checked[i] = order[i] < FChecked.size() && FChecked[order[i]];
  FChecked = std::move(checked);
}

void TResultsModel::ShowRecords(const std::vector<TFoundFile>& found, const std::vector<uint32_t>& positions) {
  const std::string separator = QLocale().decimalPoint().toStdString();
  beginResetModel();
  FRows.clear();
  FRows.reserve(positions.size());
  for (uint32_t position : positions) {
    if (position >= found.size() || position >= FChecked.size()) continue;
    const TFoundFile& f = found[position];
    TRow& row = FRows.emplace_back();
    row.Record = position;
    row.Texts[rcFile] = QString::fromStdString(DisplayFileName(f.FullPath));
    row.Texts[rcPath] = QString::fromStdString(DisplayFolder(f.FullPath));
    row.Texts[rcSize] = QString::fromStdString(FormatSizeText(f.SizeBytes, separator));
    row.Texts[rcModified] = QString::fromStdString(DisplayModified(f));
    row.Texts[rcCondition] = QString::fromStdString(DisplayCondition(f));
    row.Texts[rcFoundBy] = QString::fromLatin1(FoundByText(f.FoundBy));
  }
  endResetModel();
}

void TResultsModel::Clear() { ResetRecords(0); }

bool TResultsModel::IsChecked(int row) const {
  return row >= 0 && static_cast<size_t>(row) < FRows.size() && FChecked[FRows[row].Record];
}

void TResultsModel::SetChecked(const std::vector<int>& rows, bool checked) {
  int first = -1, last = -1;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= FRows.size()) continue;
    FChecked[FRows[row].Record] = checked;
    first = first < 0 ? row : std::min(first, row);
    last = std::max(last, row);
  }
  if (first >= 0) emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
}

void TResultsModel::SetRecordsChecked(const std::vector<uint32_t>& records, bool checked) {
  for (uint32_t record : records)
    if (record < FChecked.size()) FChecked[record] = checked;
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, 0), {Qt::CheckStateRole});
}

int TResultsModel::CountChecked() const { return static_cast<int>(std::count(FChecked.begin(), FChecked.end(), true)); }

std::vector<size_t> TResultsModel::CheckedRecords() const {
  std::vector<size_t> records;
  for (size_t i = 0; i < FChecked.size(); ++i)
    if (FChecked[i]) records.push_back(i);
  return records;
}

void TResultsModel::SetCheckable(bool checkable) {
  if (checkable == FCheckable) return;
  FCheckable = checkable;
  if (!FRows.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, 0));
}

int TResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kResultColumnCount; }

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= FRows.size()) return {};
  const TRow& row = FRows[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.Texts[index.column()];
  if (role == Qt::CheckStateRole && index.column() == rcFile)
    return FChecked[row.Record] ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && index.column() == rcSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool TResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!FCheckable || !index.isValid() || index.column() != rcFile || role != Qt::CheckStateRole) return false;
  if (static_cast<size_t>(index.row()) >= FRows.size()) return false;
  FChecked[FRows[index.row()].Record] = value.toInt() == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == rcFile && FCheckable) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const QStringList captions = ColumnCaptions();
  return section >= 0 && section < captions.size() ? QVariant(captions[section]) : QVariant();
}

}  // namespace vantrel
