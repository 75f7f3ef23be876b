/*
 * Sets up the results table and turns what the user does in it into signals for the window, which
 * owns the rows and the commands. The constructor configures the table, the empty-list label and
 * the row menu, whose actions only emit signals. Column widths follow the viewport through
 * FitColumns until the user resizes a column; FFittingColumns tells the view's own resizes apart
 * from the user's. Space, the Menu key and Shift+F10 are caught before the table's own key
 * handling, and Home and End move by rows.
 */
#include "ui/results_view.h"

#include <algorithm>

#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>

#include "ui/current_row_delegate.h"
#include "ui/result_sort.h"

namespace vantrel {

TResultsView::TResultsView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("lvFiles"));
  // Tab leaves the list for the next control instead of walking its cells.
  setTabKeyNavigation(false);
  setItemDelegate(new TCurrentRowDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  // The view never reorders rows itself; a clickable header only reports the click, and the window
  // sorts the records.
  setSortingEnabled(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSortIndicatorShown(false);
  // sectionResized also fires for FitColumns' own setColumnWidth calls, so only a resize made
  // while FFittingColumns is false counts as the user's and stops further fitting.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    if (!FFittingColumns) FColumnsByUser = true;
  });
  connect(this, &QAbstractItemView::doubleClicked, this, &TResultsView::PreviewRequested);

  // A child of the viewport, so it covers only the rows area; clicks pass through it to the table,
  // so the row menu still opens over an empty list.
  FEmptyText = new QLabel(viewport());
  FEmptyText->setObjectName(QStringLiteral("EmptyListText"));
  FEmptyText->setAlignment(Qt::AlignCenter);
  FEmptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
  FEmptyText->hide();

  FRowMenu = new QMenu(this);
  FRowMenu->setObjectName(QStringLiteral("PopupMenu1"));
  // Each action's triggered signal runs the given lambda, which emits the view's matching signal.
  auto addAction = [this](const char* name, const char* text, auto signal) {
    QAction* action = FRowMenu->addAction(QString::fromLatin1(text));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, signal);
  };
  addAction("PreviewRow", "Preview", [this] { emit PreviewRequested(); });
  addAction("RecoverRows", "Recover This...", [this] { emit RecoverRowsRequested(); });
  addAction("CopyPath", "Copy Path", [this] { emit CopyPathRequested(); });
  FRowMenu->addSeparator();
  addAction("CheckSelected1", "Check Selected", [this] { emit CheckSelectedRequested(true); });
  addAction("UncheckSelected1", "Uncheck Selected", [this] { emit CheckSelectedRequested(false); });
  // For a scroll area the requested position is in viewport coordinates, which is what ShowRowMenu
  // maps to the screen.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &TResultsView::ShowRowMenu);
}

void TResultsView::ShowEmptyText(const QString& text, bool shown) {
  FEmptyText->setText(text);
  // The viewport may have been resized while the label was hidden, so the geometry is set again
  // each time it is shown.
  FEmptyText->setGeometry(viewport()->rect());
  FEmptyText->setVisible(shown);
}

void TResultsView::HideEmptyText() { FEmptyText->hide(); }

std::vector<int> TResultsView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  return rows;
}

void TResultsView::SetCommandsEnabled(bool enabled) {
  for (QAction* action : FRowMenu->actions()) action->setEnabled(enabled);
}

void TResultsView::ShowRowMenu(const QPoint& pos) { FRowMenu->popup(viewport()->mapToGlobal(pos)); }

void TResultsView::ScrollToStart() {
  horizontalScrollBar()->setValue(0);
  scrollToTop();
}

// Example: rows {2,3,4,7} become the ranges 2–4 and 7–7. An empty list clears the selection and
// shows the top.
void TResultsView::ChooseRows(const std::vector<int>& rows, int current) {
  QItemSelection selection;
  const int lastColumn = model()->columnCount() - 1;
  // Neighbouring rows make one range: a sorted list keeps a block selected as a block.
  for (size_t i = 0; i < rows.size();) {
    size_t end = i;
    while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1) ++end;
    selection.select(model()->index(rows[i], 0), model()->index(rows[end], lastColumn));
    i = end + 1;
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (current < 0) {
    scrollToTop();
    return;
  }
  const QModelIndex index = model()->index(current, 0);
  // NoUpdate makes the row current without touching the selection built above.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TResultsView::FitColumns() {
  if (FColumnsByUser) return;
  const auto widths = ResultColumnWidths(viewport()->width());
  FFittingColumns = true;
  for (int column = 0; column < kResultColumnCount; ++column) setColumnWidth(column, widths[column]);
  FFittingColumns = false;
}

void TResultsView::keyPressEvent(QKeyEvent* event) {
  // Only a plain Space is taken, so modified Space keeps the table's own selection handling;
  // returning early stops a plain Space from also changing the selection.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    emit ToggleCheckRequested();
    return;
  }
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    const QModelIndex current = currentIndex();
    // visualRect is in viewport coordinates, as ShowRowMenu expects; without a current row the
    // menu opens at the viewport's top-left corner.
    ShowRowMenu(current.isValid() ? visualRect(current).center() : QPoint(0, 0));
    return;
  }
  QTableView::keyPressEvent(event);
}

void TResultsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // The current row's frame spans the row: the row it leaves and the row it enters repaint whole,
  // also when the selection stays as it was (Ctrl with the arrow keys).
  viewport()->update();
}

QModelIndex TResultsView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int rows = model() != nullptr ? model()->rowCount() : 0;
  // The current column is kept; max with 0 covers the case with no current index, whose column is
  // -1. Example: with 500 rows End goes to row 499. Without rows the base class handles the key.
  if ((action == MoveHome || action == MoveEnd) && rows > 0)
    return model()->index(action == MoveHome ? 0 : rows - 1, std::max(currentIndex().column(), 0));
  return QTableView::moveCursor(action, modifiers);
}

bool TResultsView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) {
    FitColumns();
    FEmptyText->setGeometry(viewport()->rect());
  }
  return QTableView::viewportEvent(event);
}

}  // namespace vantrel
