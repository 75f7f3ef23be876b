#pragma once
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "scan/found_file.h"

namespace vantrel {

// The rows of the results list: row i shows the record FFound[i] as it was when the list was
// filled, with a check box in the first column. The texts are copied at fill time, so the list
// never reads FFound while a later scan rewrites it.
class TResultsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Replaces every row in one model reset; `checked` holds one flag per record (missing = unticked).
  void Fill(const std::vector<TFoundFile>& found, size_t shown, const std::vector<bool>& checked);
  void Clear();

  bool IsChecked(int row) const;
  // Ticks or unticks the given rows and announces the change once.
  void SetChecked(const std::vector<int>& rows, bool checked);
  void SetAllChecked(bool checked);
  int CountChecked() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  static QStringList ColumnCaptions();

 private:
  struct TRow {
    QString Texts[5];
    bool Checked = false;
  };
  std::vector<TRow> FRows;
};

}  // namespace vantrel
