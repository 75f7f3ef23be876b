#pragma once
#include <vector>

#include <QTableView>

class QLabel;
class QMenu;

namespace vantrel {

// The results list as the user handles it: the table, the text it shows when it has no rows, the
// row menu and the keys of the list. What the rows hold and what the commands do is the window's;
// the view asks for them through its signals.
class TResultsView : public QTableView {
  Q_OBJECT

 public:
  explicit TResultsView(QWidget* parent = nullptr);

  // The text over an empty list (what to do first, why nothing is shown); hidden when `shown` is false.
  void ShowEmptyText(const QString& text, bool shown = true);
  void HideEmptyText();
  // The rows selected, in the view's order.
  std::vector<int> SelectedRows() const;
  // The row menu's commands follow the window's running state.
  void SetCommandsEnabled(bool enabled);
  // Opens the row menu at `pos` (viewport coordinates).
  void ShowRowMenu(const QPoint& pos);
  // Scrolled to the top and the left, as for a new result set.
  void ScrollToStart();
  // Selects the given rows (ascending) and makes `current` the current row, shown in the middle of
  // the list; without a current row the list shows its top.
  void ChooseRows(const std::vector<int>& rows, int current);
  // Whether the user has set a column's width (by hand, or kept from the last run).
  bool ColumnsByUser() const { return FColumnsByUser; }
  void SetColumnsByUser(bool byUser) { FColumnsByUser = byUser; }
  // Fits the column widths to the viewport unless the user set them.
  void FitColumns();

 signals:
  void PreviewRequested();
  void RecoverRowsRequested();
  void CopyPathRequested();
  // Check Selected (true) or Uncheck Selected (false) from the row menu.
  void CheckSelectedRequested(bool checked);
  // Space on the list: the current row's tick, with the other selected rows.
  void ToggleCheckRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The viewport's size changes with the view's and with its scroll bars.
  bool viewportEvent(QEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // Home and End go to the first and the last row, as in a file manager, not to the first and the
  // last column.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  QLabel* FEmptyText = nullptr;
  QMenu* FRowMenu = nullptr;
  bool FColumnsByUser = false;
  bool FFittingColumns = false;
};

}  // namespace vantrel
