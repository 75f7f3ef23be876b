// The update check's documents: the input is the version document and, after the first NUL byte,
// the changes document.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "update/update_check.h"

using namespace vantrel::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype split = input.indexOf('\0');
  const QByteArray versionDocument = split < 0 ? input : input.left(split);
  const QByteArray changesDocument = split < 0 ? QByteArray() : input.mid(split + 1);
  for (const QString& line : DocumentLines(versionDocument)) {
    if (const auto pair = ParseVersionLine(line)) {
      VersionDisplayForm(pair->Latest);
      VersionDisplayForm(pair->Minimum);
    }
  }
  DecideUpdate(versionDocument, changesDocument);
  return 0;
}
