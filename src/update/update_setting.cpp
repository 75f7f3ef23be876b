/*
 * Reads update/check through QSettings; only a trimmed, case-insensitive "false" turns the
 * start-up check off.
 */
#include "update/update_setting.h"

#include <QSettings>

namespace vantrel::update {

bool StartupUpdateCheckWanted() {
  const QSettings store(QStringLiteral("vantrel"), QStringLiteral("vantrel"));
  return store.value(QStringLiteral("update/check")).toString().trimmed().toLower() != QLatin1String("false");
}

}  // namespace vantrel::update
