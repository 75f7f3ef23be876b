/*
 * Turns the window's command line into a TStartOptions and back, and prints its help, version and
 * manual-page text, all from one option table so the three stay in step. ParseStartOptions builds
 * a QCommandLineParser from kOptions plus a hidden option, records the flags, and maps the --where
 * and --what words to indices through word lists built from kWhereWords and kWhatWords.
 * StartSelectionArguments goes the other way, turning a scan selection into arguments that those
 * same lists parse back. StartHelpText renders the table as plain text and StartManSections as
 * roff.
 */
#include "ui/start_options.h"

#include <QCommandLineParser>

#include "platform/paths.h"
#include "scan/found_file.h"
#include "scan/scan_source.h"
#include "scan/text.h"
#include "vantrel_config.h"

namespace vantrel {

namespace {

// The strings are Latin-1 literals; the parser, the help and the manual page all read them through
// OptionName or fromLatin1.
struct TOptionSpec {
  const char* Name;
  const char* ValueName;  // nullptr: a flag
  const char* Description;
};

// The one table of the window's options: the parser, --help and the manual page are made from it.
const TOptionSpec kOptions[] = {
    {"where", "WHERE", "select the Where to Scan item: disk, image, folder or recycle-bin (default: from SOURCE)"},
    {"source", "SOURCE", "the disk, image file or folder to select"},
    {"partition", "N", "the partition of a whole-disk SOURCE to select"},
    {"what", "WHAT", "select the What to Search item: all, documents, images, music or videos"},
    {"masks", "LIST", "the file-name masks of that item, e.g. \"*.docx,*.jpg\""},
    {"no-update-check", nullptr, "do not ask the update server for a newer version at start"},
    {"help", nullptr, "print this help and exit"},
    {"version", nullptr, "print the version and exit"},
};
// Accepted by the parser but kept out of kOptions, so neither --help nor the manual page lists it.
constexpr char kManOption[] = "help-man";

// Keeps the order of the input, so a word's position in the list is the index that the parser
// reports and that StartSelectionArguments looks up.
QStringList Words(const std::vector<std::string>& words) {
  QStringList list;
  for (const std::string& word : words) list << QString::fromStdString(word);
  return list;
}

// Built once at static initialisation. A word's position is its item index, so kWhereNames[i] must
// name the TScanWhere value i that ParseStartOptions stores and StartSelectionArguments reads.
const QStringList kWhereNames = Words(kWhereWords);
const QStringList kWhatNames = Words(kWhatWords);

QString OptionName(const char* name) { return QString::fromLatin1(name); }

// Example: {"partition", "N", ...} gives "--partition N"; a flag such as {"help", nullptr, ...}
// gives just "--help".
QString UsageLine(const TOptionSpec& spec) {
  QString text = QStringLiteral("--") + OptionName(spec.Name);
  if (spec.ValueName) text += QStringLiteral(" ") + OptionName(spec.ValueName);
  return text;
}

// Passes text through RoffText, going through std::string (UTF-8) and back.
QString Roff(const QString& text) { return QString::fromStdString(RoffText(text.toStdString())); }

}  // namespace

TStartOptions ParseStartOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  // ParseAsLongOptions makes a single-dash word such as -where read as --where instead of as a run
  // of one-letter flags.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const TOptionSpec& spec : kOptions) {
    QCommandLineOption option(OptionName(spec.Name), QString::fromLatin1(spec.Description));
    if (spec.ValueName) option.setValueName(OptionName(spec.ValueName));
    parser.addOption(option);
  }
  parser.addOption(QCommandLineOption(OptionName(kManOption)));

  TStartOptions result;
  // QCommandLineParser expects the program name first, so a placeholder is put in front. On a
  // parse error, such as an unknown option or a missing value, only Error is set and every other
  // field keeps its default.
  if (!parser.parse(QStringList{QStringLiteral("vantrel")} + arguments)) {
    result.Error = parser.errorText();
    return result;
  }
  // Positional arguments are refused; the message names only the first one.
  if (!parser.positionalArguments().isEmpty()) {
    result.Error = QStringLiteral("Unexpected argument: ") + parser.positionalArguments().front();
    return result;
  }
  // --help and --version are only recorded here; the caller decides what to print.
  result.ShowHelp = parser.isSet(QStringLiteral("help"));
  result.ShowVersion = parser.isSet(QStringLiteral("version"));
  result.ShowManSections = parser.isSet(OptionName(kManOption));
  result.NoUpdateCheck = parser.isSet(QStringLiteral("no-update-check"));

  TStartSelection& s = result.Selection;
  s.Source = parser.value(QStringLiteral("source"));
  // An explicit --where wins over the guess from --source. For an unknown word, indexOf leaves
  // WhereIndex at -1 and Error lists the accepted words.
  if (parser.isSet(QStringLiteral("where"))) {
    s.WhereIndex = static_cast<int>(kWhereNames.indexOf(parser.value(QStringLiteral("where"))));
    if (s.WhereIndex < 0) result.Error = QStringLiteral("--where takes one of: ") + kWhereNames.join(u", ");
  } else if (!s.Source.isEmpty()) {
    const std::string path = s.Source.toStdString();
    s.WhereIndex = IsDevicePath(path) ? swDisk : DirectoryExists(path) ? swFolder : swDiskImage;
  }
  // Each check overwrites Error, so when several options are bad the message names the last one
  // checked, in the order where, what, partition.
  if (parser.isSet(QStringLiteral("what"))) {
    s.WhatIndex = static_cast<int>(kWhatNames.indexOf(parser.value(QStringLiteral("what"))));
    if (s.WhatIndex < 0) result.Error = QStringLiteral("--what takes one of: ") + kWhatNames.join(u", ");
  }
  if (parser.isSet(QStringLiteral("partition"))) {
    bool ok = false;
    // toInt fails on an empty or non-numeric value. With ok false or a value below 1, Error is
    // set; for example, --partition 0 and --partition x are both refused.
    s.PartitionNumber = parser.value(QStringLiteral("partition")).toInt(&ok);
    if (!ok || s.PartitionNumber < 1) result.Error = QStringLiteral("--partition takes a number from 1 up");
  }
  // Masks stays nullopt unless the option is given, so --masks "" (an empty list) stays distinct
  // from no option at all.
  if (parser.isSet(QStringLiteral("masks"))) s.Masks = parser.value(QStringLiteral("masks"));
  return result;
}

// Always emits --where and --source, so the parsing side never has to guess the item from the
// path.
QStringList StartSelectionArguments(const TScanSelection& selection) {
  const int where = GetWhereMode(selection.WhereIndex);
  // The array is indexed by the same where value as kWhereNames, in the order disk, image, folder,
  // recycle bin; each entry is the text field of that item.
  const std::string* sources[] = {&selection.DiskText, &selection.DiskImagePath, &selection.FolderText,
                                  &selection.RecycleBinDiskText};
  QStringList arguments = {QStringLiteral("--where"), kWhereNames[where], QStringLiteral("--source"),
                           QString::fromStdString(*sources[where])};
  // Partition 0 means none and is left out; ParseStartOptions would refuse it anyway.
  if (selection.PartitionNumber > 0)
    arguments << QStringLiteral("--partition") << QString::number(selection.PartitionNumber);
  // A WhatIndex outside the known items drops both --what and --masks. Otherwise the item's own
  // masks travel with it: WhatIndex 1 sends kWhatNames[1] and MaskTexts[1].
  if (selection.WhatIndex >= 0 && selection.WhatIndex < kWhatNames.size()) {
    arguments << QStringLiteral("--what") << kWhatNames[selection.WhatIndex] << QStringLiteral("--masks")
              << QString::fromStdString(selection.MaskTexts[static_cast<size_t>(selection.WhatIndex)]);
  }
  return arguments;
}

QString StartVersionText() { return QStringLiteral("vantrel ") + QLatin1String(VANTREL_VERSION_TEXT); }

// The negative field width pads the usage to 20 columns on the right, so the descriptions line up.
// A usage longer than 20 characters pushes its description further right; it is never wrapped.
QString StartHelpText() {
  QString text = QStringLiteral("Usage: vantrel [options]\nThe Vantrel File Recovery window.\n\nOptions:\n");
  for (const TOptionSpec& spec : kOptions)
    text += QStringLiteral("  %1  %2\n").arg(UsageLine(spec), -20).arg(QString::fromLatin1(spec.Description));
  return text;
}

// Makes two passes over the table. The first writes the SYNOPSIS, each option bracketed on one
// joined line; then comes the kManSectionBreak line; then one .TP item per option.
QString StartManSections() {
  QString text = QStringLiteral(".B vantrel\n");
  QStringList usage;
  for (const TOptionSpec& spec : kOptions) {
    // \fB and \fI switch to bold and italic and \fR back to roman; before escaping, --partition N
    // becomes [\fB--partition\fR \fIN\fR].
    QString item = QStringLiteral("\\fB%1\\fR").arg(Roff(QStringLiteral("--") + OptionName(spec.Name)));
    if (spec.ValueName) item += QStringLiteral(" \\fI%1\\fR").arg(Roff(OptionName(spec.ValueName)));
    usage << QStringLiteral("[") + item + QStringLiteral("]");
  }
  text += usage.join(u' ') + QStringLiteral("\n") + QLatin1String(kManSectionBreak) + QStringLiteral("\n");
  for (const TOptionSpec& spec : kOptions) {
    text += QStringLiteral(".TP\n\\fB%1\\fR").arg(Roff(QStringLiteral("--") + OptionName(spec.Name)));
    if (spec.ValueName) text += QStringLiteral(" \\fI%1\\fR").arg(Roff(OptionName(spec.ValueName)));
    text += QStringLiteral("\n") + Roff(QString::fromLatin1(spec.Description)) + QStringLiteral("\n");
  }
  return text;
}

}  // namespace vantrel
