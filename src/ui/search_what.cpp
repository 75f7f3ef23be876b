/*
 * Sets up the "What to Search" selector, with one card per item holding a line edit of name masks.
 * Fill adds the items and the default masks, then shows the first card; ReadSelection copies the
 * chosen item and every mask, shown or not, into a scan request.
 */
#include "ui/search_what.h"

#include <QComboBox>
#include <QLineEdit>

#include "scan/masks.h"

namespace vantrel {

namespace {

// The two arrays run parallel to FMaskEdits: item i shows the card of mask edit i, so each keeps
// five entries.
const char* const kWhatItems[] = {"All / Custom Formats", "Documents", "Images", "Music", "Videos"};
const char* const kMaskEditNames[] = {"EdAllCustomFormats", "EdDocumentsFilter", "EdImages", "EdMusic", "EdVideos"};

}  // namespace

TSearchWhat::TSearchWhat(QWidget* parent)
    : TCardSelector("GroupBox5", "What to Search", "cbWhatToSearch", "CardPanelWhatToSearch", parent) {
  for (size_t i = 0; i < FMaskEdits.size(); ++i) {
    FMaskEdits[i] = new QLineEdit;
    FMaskEdits[i]->setObjectName(QString::fromLatin1(kMaskEditNames[i]));
    FMaskEdits[i]->setToolTip(
        QStringLiteral("File-name masks separated by commas, such as *.jpg,*.png; *.* lists every file"));
    const std::string cardName = std::string("Card") + kMaskEditNames[i];
    AddCard(cardName.c_str(), FMaskEdits[i], nullptr);
  }
  Selector()->setToolTip(QStringLiteral("Which files to list: all, or those whose names match a list of masks"));
  connect(Selector(), &QComboBox::currentIndexChanged, this, &TSearchWhat::ShowCard);
}

void TSearchWhat::Fill() {
  {
    // Blocked so adding items does not call ShowCard once per item; it is called once after the
    // block.
    const QSignalBlocker block(Selector());
    for (const char* item : kWhatItems) Selector()->addItem(QString::fromLatin1(item));
    Selector()->setCurrentIndex(0);
  }
  for (size_t i = 0; i < FMaskEdits.size(); ++i) FMaskEdits[i]->setText(QString::fromStdString(kDefaultMaskTexts[i]));
  ShowCard(Selector()->currentIndex());
}

void TSearchWhat::ReadSelection(TScanSelection& s) const {
  s.WhatIndex = Selector()->currentIndex();
  s.WhatText = Selector()->currentText().toStdString();
  for (size_t i = 0; i < FMaskEdits.size(); ++i) s.MaskTexts[i] = FMaskEdits[i]->text().toStdString();
}

void TSearchWhat::ApplyStartSelection(const TStartSelection& selection) {
  if (selection.WhatIndex >= 0) Selector()->setCurrentIndex(selection.WhatIndex);
  // The masks go into the edit of the item now current, which is the requested one when WhatIndex
  // was given and the previous one otherwise.
  if (selection.Masks) FMaskEdits[static_cast<size_t>(Selector()->currentIndex())]->setText(*selection.Masks);
}

}  // namespace vantrel
