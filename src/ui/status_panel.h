#pragma once
#include <QStatusBar>

class QLabel;
class QProgressBar;

namespace vantrel {

// The window's status bar: the status text (as tall as its lines), the progress of a run and the
// number of ticked files, which always shows.
class TStatusPanel : public QStatusBar {
  Q_OBJECT

 public:
  static constexpr int kHeight = 20;

  explicit TStatusPanel(QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString Text() const;
  // The progress bar shows while a scan or recovery runs, from 0.
  void SetRunning(bool running);
  void SetProgress(bool marquee, int position);
  void SetCheckedCount(int count);

 signals:
  // The bar changed its height with the lines of its text.
  void HeightChanged();

 private:
  QLabel* FStatusLabel = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FCheckedLabel = nullptr;
};

}  // namespace vantrel
