#include "ui/results_model.h"

#include <algorithm>

#include <QLocale>

#include "ui/result_sort.h"

namespace vantrel {

QStringList TResultsModel::ColumnCaptions() { return {"File", "Path", "Size", "Modified", "Condition"}; }

void TResultsModel::Fill(const std::vector<TFoundFile>& found, size_t shown, const std::vector<bool>& checked) {
  const std::string separator = QLocale().decimalPoint().toStdString();
  beginResetModel();
  FRows.clear();
  FRows.resize(std::min(shown, found.size()));
  for (size_t i = 0; i < FRows.size(); ++i) {
    const TFoundFile& f = found[i];
    TRow& row = FRows[i];
    row.Texts[rcFile] = QString::fromStdString(DisplayFileName(f.FullPath));
    row.Texts[rcPath] = QString::fromStdString(DisplayFolder(f.FullPath));
    row.Texts[rcSize] = QString::fromStdString(FormatSizeText(f.SizeBytes, separator));
    row.Texts[rcModified] = QString::fromStdString(DisplayModified(f));
    row.Texts[rcCondition] = QString::fromStdString(DisplayCondition(f));
    row.Checked = i < checked.size() && checked[i];
  }
  endResetModel();
}

void TResultsModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

bool TResultsModel::IsChecked(int row) const {
  return row >= 0 && static_cast<size_t>(row) < FRows.size() && FRows[row].Checked;
}

void TResultsModel::SetChecked(const std::vector<int>& rows, bool checked) {
  int first = -1, last = -1;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= FRows.size()) continue;
    FRows[row].Checked = checked;
    first = first < 0 ? row : std::min(first, row);
    last = std::max(last, row);
  }
  if (first >= 0) emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
}

void TResultsModel::SetAllChecked(bool checked) {
  if (FRows.empty()) return;
  for (TRow& row : FRows) row.Checked = checked;
  emit dataChanged(index(0, 0), index(static_cast<int>(FRows.size()) - 1, 0), {Qt::CheckStateRole});
}

int TResultsModel::CountChecked() const {
  int n = 0;
  for (const TRow& row : FRows) n += row.Checked ? 1 : 0;
  return n;
}

int TResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kResultColumnCount; }

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= FRows.size()) return {};
  const TRow& row = FRows[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return row.Texts[index.column()];
  if (role == Qt::CheckStateRole && index.column() == rcFile) return row.Checked ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole && index.column() == rcSize)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

bool TResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != rcFile || role != Qt::CheckStateRole) return false;
  if (static_cast<size_t>(index.row()) >= FRows.size()) return false;
  FRows[index.row()].Checked = value.toInt() == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == rcFile) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const QStringList captions = ColumnCaptions();
  return section >= 0 && section < captions.size() ? QVariant(captions[section]) : QVariant();
}

}  // namespace vantrel
