#pragma once
// The command line's reference texts, written from the parser's own option table so that the manual
// page and the shell completion never drift from what the program accepts.
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace vantrel {

// The roff lines of the SYNOPSIS section, kManSectionBreak, then the roff lines of the COMMANDS AND
// OPTIONS section: every subcommand with its arguments and options, hidden options left out.
void WriteManSections(std::ostream& out, const CLI::App& app);

// A bash completion script for `program`: subcommands, their options, the choices of options that
// take one of a set, folders after options whose value is a DIR and files after FILE and SOURCE.
void WriteBashCompletion(std::ostream& out, const CLI::App& app, const std::string& program);

}  // namespace vantrel
