/*
 * Builds the window's status bar from three parts: a stretching plain-text label on the left, and
 * two permanent widgets on the right. These are a progress bar that stays hidden until a run
 * starts and a counter of ticked files. SetText grows or shrinks the bar with the number of lines
 * in its text and emits HeightChanged only when the height actually changes.
 */
#include "ui/status_panel.h"

#include <algorithm>

#include <QLabel>
#include <QProgressBar>

namespace vantrel {

TStatusPanel::TStatusPanel(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusBar1"));
  setFixedHeight(kHeight);
  setSizeGripEnabled(false);
  FStatusLabel = new QLabel(this);
  FStatusLabel->setObjectName(QStringLiteral("StatusText"));
  // Plain text, so characters such as "<" in file names show as written.
  FStatusLabel->setTextFormat(Qt::PlainText);
  addWidget(FStatusLabel, 1);

  FProgress = new QProgressBar(this);
  FProgress->setObjectName(QStringLiteral("FProgress"));
  FProgress->setRange(0, 100);
  FProgress->setValue(0);
  FProgress->setTextVisible(false);
  FProgress->setFixedSize(210, kHeight - 4);
  addPermanentWidget(FProgress);
  FProgress->hide();

  FCheckedLabel = new QLabel(this);
  FCheckedLabel->setObjectName(QStringLiteral("CheckedCount"));
  FCheckedLabel->setToolTip(QStringLiteral("Files ticked for recovery, also those the filter or the folder hides"));
  addPermanentWidget(FCheckedLabel);
  // Gives the counter its "Checked: 0" text from the start, so the label is never empty.
  SetCheckedCount(0);
}

void TStatusPanel::SetText(const QString& text) {
  FStatusLabel->setText(text);
  // Example: two line breaks make 3 lines; with a line spacing of 16 the height is max(20, 3*16 +
  // 6) = 54. A one-line text never goes below kHeight.
  const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
  const int height = std::max(kHeight, lines * FStatusLabel->fontMetrics().lineSpacing() + 6);
  if (this->height() != height) {
    setFixedHeight(height);
    emit HeightChanged();
  }
}

QString TStatusPanel::Text() const { return FStatusLabel->text(); }

void TStatusPanel::SetRunning(bool running) {
  // Also resets the range to 0..1000, which undoes a busy indicator left over from SetProgress.
  FProgress->setRange(0, 1000);
  FProgress->setValue(0);
  FProgress->setVisible(running);
}

void TStatusPanel::SetProgress(bool marquee, int position) {
  if (marquee) {
    // A range of 0..0 makes QProgressBar show a busy indicator; position is ignored then.
    FProgress->setRange(0, 0);
  } else {
    FProgress->setRange(0, 1000);
    // Positions are in tenths of a percent; out-of-range values are clamped, so -5 shows 0 and
    // 1200 shows full.
    FProgress->setValue(std::clamp(position, 0, 1000));
  }
}

void TStatusPanel::SetCheckedCount(int count) { FCheckedLabel->setText(QStringLiteral("Checked: %1").arg(count)); }

}  // namespace vantrel
