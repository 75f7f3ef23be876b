/*
 * Writes the roff text of the manual page and a bash completion function straight from a CLI11
 * app's option table, keeping no lists of its own. Small helpers take from each option whether it
 * is visible, whether it takes a value, the value's name, and the choice set encoded in its type
 * name. WriteManSections and WriteBashCompletion then walk the top-level options and each
 * subcommand in table order. Options in an empty group count as hidden and appear in neither
 * output.
 */
#include "cli/cli_reference.h"

#include <vector>

#include "scan/text.h"

namespace vantrel {

namespace {

// CLI11 hides options whose group is empty; the hidden help flags in main are put in group "".
bool Visible(const CLI::Option* option) { return !option->get_group().empty(); }

// Flags expect no items, so they get no value placeholder and no value completion.
bool TakesValue(const CLI::Option* option) { return option->get_items_expected_max() > 0; }

// The value's name as the option table gives it ("DIR" of "DIR:{…}").
std::string ValueName(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  // Without a colon the whole type name is kept. Example: "DIR:{a,b}" gives "DIR".
  return type.substr(0, type.find(':'));
}

// The choices of an option checked against a set: its type name ends in ":{a,b,c}".
std::vector<std::string> Choices(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  const size_t open = type.find(":{");
  std::vector<std::string> choices;
  if (open == std::string::npos || type.back() != '}') return choices;
  std::string current;
  // Copies the text between ":{" and the closing brace, splitting it at commas. Example:
  // "WHAT:{all,images}" gives "all" and "images".
  for (size_t i = open + 2; i + 1 < type.size(); ++i) {
    if (type[i] == ',') {
      choices.push_back(current);
      current.clear();
    } else {
      current += type[i];
    }
  }
  choices.push_back(current);
  return choices;
}

std::vector<const CLI::Option*> VisibleOptions(const CLI::App& app, bool positional) {
  return app.get_options(
      [positional](const CLI::Option* o) { return Visible(o) && o->get_positional() == positional; });
}

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// "-h, --help" as bold names joined by commas.
std::string RoffNames(const CLI::Option* option) {
  // get_name(false, true) returns all of an option's names joined by commas; each one is wrapped
  // separately.
  const std::string names = option->get_name(false, true);
  std::string out;
  size_t start = 0;
  while (start <= names.size()) {
    const size_t comma = names.find(',', start);
    const std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!out.empty()) out += ", ";
    // \fB switches roff to bold and \fR back to roman.
    out += "\\fB" + RoffText(name) + "\\fR";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// \fI sets the value name in italics.
std::string RoffValue(const std::string& name) { return "\\fI" + RoffText(name) + "\\fR"; }

void WriteOptionItem(std::ostream& out, const CLI::Option* option) {
  // .TP starts a tagged paragraph: the next line is the tag, and the description below it is
  // indented.
  out << ".TP\n";
  if (option->get_positional())
    out << RoffValue(option->get_name(true)) << "\n";
  else
    out << RoffNames(option) << (TakesValue(option) ? " " + RoffValue(ValueName(option)) : "") << "\n";
  out << RoffText(option->get_description()) << "\n";
}

// "[options] --out DIR SOURCE" in roff: required options and the positional arguments.
std::string SynopsisArguments(const CLI::App& command) {
  // Optional options are folded into "[options]"; only required ones are spelled out, and
  // positionals are bracketed unless required.
  std::string text = "[\\fIoptions\\fR]";
  for (const CLI::Option* option : VisibleOptions(command, false)) {
    if (!option->get_required()) continue;
    text += " " + RoffNames(option) + (TakesValue(option) ? " " + RoffValue(ValueName(option)) : "");
  }
  for (const CLI::Option* option : VisibleOptions(command, true)) {
    const std::string value = RoffValue(option->get_name(true));
    text += " " + (option->get_required() ? value : "[" + value + "]");
  }
  return text;
}

std::string ShellWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

const char* CompgenFor(const std::string& valueName) {
  if (valueName == "DIR") return "compgen -d";
  if (valueName == "FILE" || valueName == "SOURCE") return "compgen -f";
  return nullptr;
}

}  // namespace

void WriteManSections(std::ostream& out, const CLI::App& app) {
  const std::string program = RoffText(app.get_name());
  // The synopsis gives one line per subcommand, then the program followed by its top-level options
  // separated by " | ".
  for (const CLI::App* command : Subcommands(app))
    out << ".B " << program << "\n\\fB" << RoffText(command->get_name()) << "\\fR " << SynopsisArguments(*command)
        << "\n.br\n";
  out << ".B " << program << "\n";
  std::string general;
  for (const CLI::Option* option : VisibleOptions(app, false)) general += (general.empty() ? "" : " | ") + RoffNames(option);
  out << general << "\n";
  // The break lets the caller place the synopsis and the options under separate section headings.
  out << kManSectionBreak << "\n";

  for (const CLI::Option* option : VisibleOptions(app, false)) WriteOptionItem(out, option);
  for (const CLI::App* command : Subcommands(app)) {
    out << ".SS \"" << RoffText(command->get_name()) << "\"\n" << RoffText(command->get_description()) << "\n";
    for (const CLI::Option* option : VisibleOptions(*command, true)) WriteOptionItem(out, option);
    // Each subcommand has its own help option, which is left out here.
    for (const CLI::Option* option : VisibleOptions(*command, false))
      if (option != command->get_help_ptr()) WriteOptionItem(out, option);
  }
}

void WriteBashCompletion(std::ostream& out, const CLI::App& app, const std::string& program) {
  // Bash function names cannot contain '-'. Example: "vantrel-cli" gives "_vantrel_cli".
  std::string function = "_" + program;
  for (char& c : function)
    if (c == '-') c = '_';

  std::vector<std::string> commandNames;
  for (const CLI::App* command : Subcommands(app)) commandNames.push_back(command->get_name());
  std::vector<std::string> topWords = commandNames;
  for (const CLI::Option* option : VisibleOptions(app, false))
    for (const std::string& name : option->get_lnames()) topWords.push_back("--" + name);

  // The script finds the first earlier word that names a subcommand, then branches on it.
  out << "# bash completion for " << program << ", written by " << program << " from its own option table\n"
      << function << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command=\"\" i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case ${COMP_WORDS[i]} in\n"
      << "      " << [&] {
           std::string alternatives;
           for (const std::string& name : commandNames) alternatives += (alternatives.empty() ? "" : "|") + name;
           return alternatives;
         }()
      << ") command=${COMP_WORDS[i]}; break ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  COMPREPLY=()\n"
      << "  case $command in\n";
  for (const CLI::App* command : Subcommands(app)) {
    out << "    " << command->get_name() << ")\n      case $prev in\n";
    std::vector<std::string> optionWords;
    std::vector<std::string> silent;
    for (const CLI::Option* option : VisibleOptions(*command, false)) {
      for (const std::string& name : option->get_lnames()) optionWords.push_back("--" + name);
      if (!TakesValue(option)) continue;
      // All long names are joined into one case pattern, such as "--out" or "--a|--b".
      const std::string names = [&] {
        std::string text;
        for (const std::string& name : option->get_lnames()) text += (text.empty() ? "--" : "|--") + name;
        return text;
      }();
      const std::vector<std::string> choices = Choices(option);
      // A choice set wins over a file or folder completion. Options with neither return nothing,
      // so their values are not completed with option names.
      if (!choices.empty())
        out << "        " << names << ") mapfile -t COMPREPLY < <(compgen -W \"" << ShellWords(choices)
            << "\" -- \"$cur\"); return ;;\n";
      else if (const char* compgen = CompgenFor(ValueName(option)))
        out << "        " << names << ") mapfile -t COMPREPLY < <(" << compgen << " -- \"$cur\"); return ;;\n";
      else
        silent.push_back(names);
    }
    for (const std::string& names : silent) out << "        " << names << ") return ;;\n";
    out << "      esac\n";
    std::string positional;
    for (const CLI::Option* option : VisibleOptions(*command, true))
      if (const char* compgen = CompgenFor(ValueName(option))) positional = compgen;
    out << "      if [[ $cur == -* ]]; then\n"
        << "        mapfile -t COMPREPLY < <(compgen -W \"" << ShellWords(optionWords) << "\" -- \"$cur\")\n";
    if (!positional.empty())
      out << "      else\n        mapfile -t COMPREPLY < <(" << positional << " -- \"$cur\")\n";
    out << "      fi\n      ;;\n";
  }
  // Before any subcommand is typed, the subcommand names and the top-level long options are
  // offered.
  out << "    *) mapfile -t COMPREPLY < <(compgen -W \"" << ShellWords(topWords) << "\" -- \"$cur\") ;;\n"
      << "  esac\n"
      << "}\n"
      << "complete -o filenames -F " << function << " " << program << "\n";
}

}  // namespace vantrel
