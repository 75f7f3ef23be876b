#pragma once
#include <vector>

#include <optional>

#include <QPoint>
#include <QSize>
#include <QString>

namespace vantrel {

// What the window keeps between runs, in the user's settings file (QSettings "vantrel"/"vantrel",
// ~/.config/vantrel/vantrel.conf). Values read back are checked, so a damaged file only loses them.
struct TWindowSettings {
  QSize Size;  // invalid: none kept
  std::optional<QPoint> Position;  // where the window's frame was; the window keeps it on a screen
  bool Maximized = false;
  std::vector<int> ColumnWidths;  // empty: fitted to the list's width
  QString OutputFolder;
  bool PreviewVisible = false;

  static TWindowSettings Load();
  void Save() const;
};

}  // namespace vantrel
