/*
 * A line edit that reports its trimmed text through FilterApplied after a pause in typing: every
 * change restarts a single-shot timer whose timeout calls ApplyNow, and an emptied box calls
 * ApplyNow at once.
 */
#include "ui/result_filter.h"

#include <QTimer>

namespace vantrel {

TResultFilter::TResultFilter(QWidget* parent) : QLineEdit(parent), FDelay(new QTimer(this)) {
  setObjectName(QStringLiteral("edFilter"));
  setPlaceholderText(QStringLiteral("Filter by name or folder"));
  setToolTip(QStringLiteral("Show only files whose name or folder contains this text (Ctrl+F)"));
  setClearButtonEnabled(true);
  FDelay->setSingleShot(true);
  FDelay->setInterval(kDelayMs);
  connect(this, &QLineEdit::textChanged, FDelay, qOverload<>(&QTimer::start));
  connect(FDelay, &QTimer::timeout, this, &TResultFilter::ApplyNow);
  // Clearing the box with its button shows the full list at once.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty()) ApplyNow();
  });
}

void TResultFilter::ApplyNow() {
  FDelay->stop();
  const QString text = this->text().trimmed();
  // Unchanged trimmed text, such as after typing a trailing space, sends nothing, so the list is
  // not filtered again.
  if (text == FApplied) return;
  FApplied = text;
  emit FilterApplied(text);
}

}  // namespace vantrel
