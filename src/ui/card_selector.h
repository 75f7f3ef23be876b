#pragma once
#include <QGroupBox>

class QComboBox;
class QPushButton;
class QStackedWidget;

namespace vantrel {

// A titled group with a drop-down list and a card panel beside it: choosing an item shows the card
// of the same index. The source and the search of a scan request are each one of these.
class TCardSelector : public QGroupBox {
  Q_OBJECT

 public:
  TCardSelector(const char* name, const char* title, const char* comboName, const char* panelName,
                QWidget* parent = nullptr);

  QComboBox* Selector() const { return FCombo; }
  QStackedWidget* Cards() const { return FCards; }
  // Shows the card of `index` (the selector's change handler).
  void ShowCard(int index);

 protected:
  // Adds a card: a control that stretches, with an optional button on its right.
  QWidget* AddCard(const char* name, QWidget* control, QPushButton* button);

 private:
  QComboBox* FCombo = nullptr;
  QStackedWidget* FCards = nullptr;
};

}  // namespace vantrel
