#pragma once
// The window's command line: the version, the help, and a selection to start with (the way the
// window starts itself again as administrator with what the user had chosen).
#include <optional>

#include <QString>
#include <QStringList>

#include "scan/scan_view.h"

namespace vantrel {

// A selection given on the command line; what is not given keeps the window's defaults.
struct TStartSelection {
  int WhereIndex = -1;  // a TScanWhere; -1: not given
  QString Source;       // the disk, image file or folder of that item
  int PartitionNumber = 0;
  int WhatIndex = -1;  // item of "What to Search"; -1: not given
  std::optional<QString> Masks;  // the mask list of that item
};

struct TStartOptions {
  bool ShowHelp = false;
  bool ShowVersion = false;
  bool ShowManSections = false;  // hidden: the manual page's synopsis and options, in roff
  bool NoUpdateCheck = false;
  QString Error;                 // bad usage: the message for stderr
  TStartSelection Selection;
};

// `arguments` without the program name. --source without --where takes the item from the source:
// a block device is a disk, a folder a folder, anything else an image.
TStartOptions ParseStartOptions(const QStringList& arguments);

// The arguments that give `selection` back to ParseStartOptions.
QStringList StartSelectionArguments(const TScanSelection& selection);

// "vantrel 1.0".
QString StartVersionText();
// The --help text, from the option table.
QString StartHelpText();
// The manual page's SYNOPSIS lines, the section break line, then its OPTIONS items, from the option table.
QString StartManSections();

}  // namespace vantrel
