#pragma once
#include <QLineEdit>
#include <QString>

class QTimer;

namespace vantrel {

// The filter box above the results list. Typing narrows the list to the records whose path contains
// the text; the box announces the text once typing pauses, so that a fast typist does not filter a
// million records for every key.
class TResultFilter : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kDelayMs = 200;

  explicit TResultFilter(QWidget* parent = nullptr);

  // The text the list was last filtered by, trimmed.
  QString AppliedText() const { return FApplied; }
  // Announces the typed text now instead of after the pause.
  void ApplyNow();

 signals:
  void FilterApplied(const QString& text);

 private:
  QTimer* FDelay;
  QString FApplied;
};

}  // namespace vantrel
