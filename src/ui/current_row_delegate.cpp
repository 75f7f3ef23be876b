/*
 * Paints each cell normally but without the focus rectangle. For cells of the view's current row,
 * it then draws 2-pixel lines in a darkened highlight colour along the top and bottom. The left
 * edge is drawn only in the first column and the right edge only in the last, so the cells join
 * into one frame.
 */
#include "ui/current_row_delegate.h"

#include <QAbstractItemView>
#include <QPainter>

namespace vantrel {

TCurrentRowDelegate::TCurrentRowDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), FView(view) {}

void TCurrentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  // Clearing the focus state stops the style from drawing a focus rectangle round a single cell as
  // well.
  plain.state &= ~QStyle::State_HasFocus;
  QStyledItemDelegate::paint(painter, plain, index);
  const QModelIndex current = FView->currentIndex();
  if (!current.isValid() || current.row() != index.row()) return;
  painter->save();
  // Using the Active group keeps the frame the same colour when the view lacks focus.
  QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight).darker(130));
  pen.setWidth(2);
  painter->setPen(pen);
  // The one-pixel vertical inset keeps the 2-pixel lines inside the cell.
  const QRect r = option.rect.adjusted(0, 1, 0, -1);
  painter->drawLine(r.topLeft(), r.topRight());
  painter->drawLine(r.bottomLeft(), r.bottomRight());
  if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
  if (index.column() == index.model()->columnCount() - 1) painter->drawLine(r.topRight(), r.bottomRight());
  painter->restore();
}

}  // namespace vantrel
