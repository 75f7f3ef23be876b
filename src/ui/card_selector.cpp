/*
 * Lays out a titled group with a fixed-width combo box on the left and a stacked panel that takes
 * the remaining width. Subclasses add cards through AddCard, and a card's index is the order of
 * its AddCard call. ShowCard switches the panel to a given index, so the cards must be added in
 * the same order as the combo's items.
 */
#include "ui/card_selector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>

namespace vantrel {

namespace {

constexpr int kSelectorWidth = 170;
constexpr int kCardButtonWidth = 80;
constexpr int kCardSpacing = 4;

}  // namespace

TCardSelector::TCardSelector(const char* name, const char* title, const char* comboName, const char* panelName,
                             QWidget* parent)
    : QGroupBox(QString::fromLatin1(title), parent) {
  setObjectName(QString::fromLatin1(name));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 6);
  layout->setSpacing(6);
  FCombo = new QComboBox(this);
  FCombo->setObjectName(QString::fromLatin1(comboName));
  FCombo->setFixedWidth(kSelectorWidth);
  layout->addWidget(FCombo, 0, Qt::AlignVCenter);
  FCards = new QStackedWidget(this);
  FCards->setObjectName(QString::fromLatin1(panelName));
  layout->addWidget(FCards, 1, Qt::AlignVCenter);
}

void TCardSelector::ShowCard(int index) {
  // Out-of-range indices are ignored and the current card stays. This includes -1, which a
  // QComboBox reports when it is emptied.
  if (index >= 0 && index < FCards->count()) FCards->setCurrentIndex(index);
}

QWidget* TCardSelector::AddCard(const char* name, QWidget* control, QPushButton* button) {
  auto* card = new QWidget(FCards);
  card->setObjectName(QString::fromLatin1(name));
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kCardSpacing);
  // The control and the button are re-parented to the card, so the card, and through it the panel,
  // owns them.
  control->setParent(card);
  layout->addWidget(control, 1);
  if (button) {
    button->setParent(card);
    // A fixed button width keeps the controls of every card the same width.
    button->setFixedWidth(kCardButtonWidth);
    layout->addWidget(button);
  }
  FCards->addWidget(card);
  return card;
}

}  // namespace vantrel
