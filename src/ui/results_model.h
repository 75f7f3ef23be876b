#pragma once
#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>

#include "scan/found_file.h"
#include "ui/result_sort.h"

namespace vantrel {

// What a record's condition says about what comes back, for its colour in the list.
enum class TConditionClass { Intact, Damaged, Overwritten, Unknown };
TConditionClass ClassifyCondition(const TFoundFile& file);
QColor ConditionColor(TConditionClass kind);
// The legend of the colours, for tooltips.
QString ConditionLegend();

// The rows of the results list: one per record that passes the filter and the chosen folder,
// however many there are. A row holds only its record's position; its texts are made when the view
// asks for them, so a million rows cost four bytes each. A check mark belongs to a record (a
// position in FFound), not to a row: a record keeps its mark while a sort moves it or the filter
// hides it. The model reads the records it was given; the window clears it before a scan or a sort
// changes them.
class TResultsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // A new result set, none ticked, none shown.
  void ResetRecords(const std::vector<TFoundFile>* found);
  // Moves the marks with their records: position i afterwards has the mark that was at order[i].
  void ReorderRecords(const std::vector<uint32_t>& order);
  // Shows the given records as the rows, in one model reset.
  void ShowRecords(std::vector<uint32_t> positions);
  void Clear();

  size_t RecordCount() const { return FChecked.size(); }
  uint32_t RecordOfRow(int row) const { return FRows[static_cast<size_t>(row)]; }
  // The records shown, row by row.
  const std::vector<uint32_t>& Rows() const { return FRows; }
  bool IsChecked(int row) const;
  // Ticks or unticks the given rows and announces the change once.
  void SetChecked(const std::vector<int>& rows, bool checked);
  // Ticks or unticks the given records (positions in FFound), shown or not, and announces the
  // change of the shown rows once.
  void SetRecordsChecked(const std::vector<uint32_t>& records, bool checked);
  // Ticked records, shown or not.
  int CountChecked() const { return FCheckedCount; }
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

 signals:
  // The number of ticked records changed.
  void CheckedCountChanged(int count);

 private:
  void SetMark(uint32_t record, bool checked);
  void AnnounceMarks();

  const std::vector<TFoundFile>* FFound = nullptr;
  std::vector<uint32_t> FRows;
  std::vector<bool> FChecked;
  int FCheckedCount = 0;
  bool FCheckable = true;
  QString FDecimalPoint;
};

}  // namespace vantrel
