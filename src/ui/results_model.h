#pragma once
#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include "scan/found_file.h"
#include "ui/result_sort.h"

namespace vantrel {

// The rows of the results list. A check mark belongs to a record (a position in FFound), not to a
// row: the list shows some of the records (those that pass the filter, up to the display limit),
// and a record keeps its mark while a sort moves it or the filter hides it. Row texts are copied
// when rows are shown, so the list never reads FFound while a later scan rewrites it.
class TResultsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // A new result set of `count` records, none ticked, none shown.
  void ResetRecords(size_t count);
  // Moves the marks with their records: position i afterwards has the mark that was at order[i].
  void ReorderRecords(const std::vector<uint32_t>& order);
  // Shows the given records of `found` as the rows, in one model reset.
  void ShowRecords(const std::vector<TFoundFile>& found, const std::vector<uint32_t>& positions);
  void Clear();

  size_t RecordCount() const { return FChecked.size(); }
  uint32_t RecordOfRow(int row) const { return FRows[static_cast<size_t>(row)].Record; }
  bool IsChecked(int row) const;
  // Ticks or unticks the given rows and announces the change once.
  void SetChecked(const std::vector<int>& rows, bool checked);
  // Ticks or unticks the given records (positions in FFound), shown or not, and announces the
  // change of the shown rows once.
  void SetRecordsChecked(const std::vector<uint32_t>& records, bool checked);
  // Ticked records, shown or not.
  int CountChecked() const;
  // Positions of the ticked records, ascending, shown or not.
  std::vector<size_t> CheckedRecords() const;
  // While a recovery runs the marks are what it works from: ticking is switched off.
  void SetCheckable(bool checkable);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  static QStringList ColumnCaptions();

 private:
  struct TRow {
    uint32_t Record = 0;
    QString Texts[kResultColumnCount];
  };
  std::vector<TRow> FRows;
  std::vector<bool> FChecked;
  bool FCheckable = true;
};

}  // namespace vantrel
