#pragma once
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace vantrel {

// Draws a frame round the current row of a list that selects whole rows, so that the row the keys
// act on shows also when it is not selected or the list has no focus. The view repaints the rows
// the current one leaves and enters.
class TCurrentRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TCurrentRowDelegate(QAbstractItemView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QAbstractItemView* FView;
};

}  // namespace vantrel
