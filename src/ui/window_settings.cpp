/*
 * Reads and writes the window's state through QSettings, under the organisation and application
 * name "vantrel". Load starts from default fields and copies each stored value only when it passes
 * a range check, so a bad entry leaves just that field at its default. Save writes the fields back
 * and skips those that hold no value.
 */
#include "ui/window_settings.h"

#include <cstdlib>

#include <QSettings>

#include "ui/result_sort.h"

namespace vantrel {

namespace {

constexpr int kMaxWindowSide = 16384;
constexpr int kMinColumnWidth = 20;
constexpr int kMaxColumnWidth = 4000;

// Only a true written as such counts; anything else in a damaged file is false.
bool ReadFlag(const QSettings& store, const QString& key) { return store.value(key).toString() == QLatin1String("true"); }

}  // namespace

TWindowSettings TWindowSettings::Load() {
  QSettings store(QStringLiteral("vantrel"), QStringLiteral("vantrel"));
  TWindowSettings s;
  // A missing key gives an invalid size, which fails the positive-size check.
  const QSize size = store.value(QStringLiteral("window/size")).toSize();
  if (size.width() > 0 && size.height() > 0 && size.width() <= kMaxWindowSide && size.height() <= kMaxWindowSide)
    s.Size = size;
  const QVariant position = store.value(QStringLiteral("window/position"));
  // Negative coordinates are accepted, for screens left of or above the primary one, within the
  // same limit in absolute value.
  if (position.canConvert<QPoint>()) {
    const QPoint point = position.toPoint();
    if (std::abs(point.x()) <= kMaxWindowSide && std::abs(point.y()) <= kMaxWindowSide) s.Position = point;
  }
  s.Maximized = ReadFlag(store, QStringLiteral("window/maximized"));
  const QVariantList widths = store.value(QStringLiteral("results/columnWidths")).toList();
  // A list whose length differs from kResultColumnCount is ignored entirely. One bad width also
  // clears the widths already taken, so ColumnWidths is either empty or complete.
  if (widths.size() == kResultColumnCount) {
    for (const QVariant& width : widths) {
      bool ok = false;
      const int value = width.toInt(&ok);
      if (!ok || value < kMinColumnWidth || value > kMaxColumnWidth) {
        s.ColumnWidths.clear();
        break;
      }
      s.ColumnWidths.push_back(value);
    }
  }
  s.OutputFolder = store.value(QStringLiteral("recovery/outputFolder")).toString();
  s.PreviewVisible = ReadFlag(store, QStringLiteral("preview/visible"));
  return s;
}

void TWindowSettings::Save() const {
  QSettings store(QStringLiteral("vantrel"), QStringLiteral("vantrel"));
  // Size, Position and OutputFolder are written only when set, so an older stored value survives a
  // save without them. An empty width list instead removes its key, so the columns are fitted next
  // time.
  if (Size.isValid()) store.setValue(QStringLiteral("window/size"), Size);
  if (Position) store.setValue(QStringLiteral("window/position"), *Position);
  store.setValue(QStringLiteral("window/maximized"), Maximized);
  QVariantList widths;
  for (int width : ColumnWidths) widths << width;
  if (widths.isEmpty())
    store.remove(QStringLiteral("results/columnWidths"));
  else
    store.setValue(QStringLiteral("results/columnWidths"), widths);
  if (!OutputFolder.isEmpty()) store.setValue(QStringLiteral("recovery/outputFolder"), OutputFolder);
  store.setValue(QStringLiteral("preview/visible"), PreviewVisible);
}

}  // namespace vantrel
