/*
 * Writes the found files to a stream as an aligned table, as CSV with a header row, or as a JSON
 * array, always in the vector's order. Each format builds one entry in a reused string and writes
 * it before building the next, so memory grows with a single entry and not with the list. All
 * three formats get the modified time from ModifiedText. It is empty when the file has no date,
 * and JSON gives null instead.
 */
#include "cli/result_output.h"

#include <iterator>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "scan/text.h"

namespace vantrel {

namespace {

// Times are stored in UTC; the "Z" says so to every reader.
std::string ModifiedText(const TFoundFile& f) { return f.HasModDate ? FormatDateTimeIso(f.ModDateUtc) + "Z" : ""; }

}  // namespace

void WriteResults(std::ostream& out, const std::vector<TFoundFile>& found, TOutputFormat format) {
  switch (format) {
    case ofJson: {
      // One entry at a time, laid out as a whole-array dump would be: a document of every entry
      // would hold several times the result list in memory.
      if (found.empty()) {
        // An empty list still gives a valid JSON document rather than nothing.
        out << "[]\n";
        break;
      }
      out << "[\n";
      std::string line;
      for (size_t i = 0; i < found.size(); ++i) {
        const TFoundFile& f = found[i];
        const nlohmann::json entry = {{"inode", f.Inode},
                                      {"path", f.FullPath},
                                      {"size", f.SizeBytes},
                                      {"modified", f.HasModDate ? nlohmann::json(ModifiedText(f)) : nlohmann::json(nullptr)},
                                      {"condition", f.DamageText.str()},
                                      {"score", f.DamageScore},
                                      {"type", f.FileType.str()},
                                      {"found_by", FoundByText(f.FoundBy)},
                                      {"status", StatusText(f.IsDeleted)}};
        // Names come from damaged volumes: never let a bad byte sequence stop the listing.
        const std::string text = entry.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        // Each line of the dumped entry gets two more spaces, so the entry nests one level inside
        // the array: "{\n  \"inode\"" becomes "  {\n    \"inode\"".
        line.assign("  ");
        for (char c : text) {
          line += c;
          if (c == '\n') line += "  ";
        }
        // Every entry but the last is followed by a comma, which keeps the array valid JSON.
        line += i + 1 < found.size() ? ",\n" : "\n";
        out << line;
      }
      out << "]\n";
      break;
    }
    case ofCsv: {
      out << "inode,path,size,modified,condition,score,type,found_by,status\n";
      std::string line;
      for (const TFoundFile& f : found) {
        line.clear();
        // Free text goes through AppendCsvField. Numbers, the date and the fixed words from
        // FoundByText and StatusText are written as they are.
        AppendCsvField(line, f.Inode);
        line += ',';
        AppendCsvField(line, f.FullPath);
        fmt::format_to(std::back_inserter(line), ",{},{},", f.SizeBytes, ModifiedText(f));
        AppendCsvField(line, f.DamageText);
        fmt::format_to(std::back_inserter(line), ",{},", f.DamageScore);
        AppendCsvField(line, f.FileType);
        fmt::format_to(std::back_inserter(line), ",{},{}\n", FoundByText(f.FoundBy), StatusText(f.IsDeleted));
        out << line;
      }
      break;
    }
    case ofTable: {
      out << fmt::format("{:<14} {:>12} {:<19} {:<26} {}\n", "INODE", "SIZE", "MODIFIED", "CONDITION", "PATH");
      std::string line;
      std::string inodeScratch;
      // Separate scratch strings are kept because both escaped texts are passed to the same format
      // call.
      std::string pathScratch;
      for (const TFoundFile& f : found) {
        line.clear();
        fmt::format_to(std::back_inserter(line), "{:<14} {:>12} {:<19} {:<26} {}\n", EscapedControlChars(f.Inode, inodeScratch),
                       f.SizeBytes, ModifiedText(f), f.DamageText.str(), EscapedControlChars(f.FullPath, pathScratch));
        out << line;
      }
      break;
    }
  }
}

}  // namespace vantrel
