#include "cli/result_output.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ModifiedText(const TFoundFile& f) { return f.HasModDate ? FormatDateTimeIso(f.ModDateUtc) : ""; }

}  // namespace

void WriteResults(std::ostream& out, const std::vector<TFoundFile>& found, TOutputFormat format) {
  switch (format) {
    case ofJson: {
      nlohmann::json array = nlohmann::json::array();
      for (const TFoundFile& f : found) {
        array.push_back({{"inode", f.Inode},
                         {"path", f.FullPath},
                         {"size", f.SizeBytes},
                         {"modified", f.HasModDate ? nlohmann::json(ModifiedText(f)) : nlohmann::json(nullptr)},
                         {"condition", f.DamageText},
                         {"score", f.DamageScore},
                         {"type", f.FileType}});
      }
      // Names come from damaged volumes: never let a bad byte sequence stop the listing.
      out << array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
      break;
    }
    case ofCsv:
      out << "inode,path,size,modified,condition,score,type\n";
      for (const TFoundFile& f : found)
        out << CsvField(f.Inode) << ',' << CsvField(f.FullPath) << ',' << f.SizeBytes << ',' << ModifiedText(f) << ','
            << CsvField(f.DamageText) << ',' << f.DamageScore << ',' << CsvField(f.FileType) << "\n";
      break;
    case ofTable:
      out << fmt::format("{:<14} {:>12} {:<19} {:<26} {}\n", "INODE", "SIZE", "MODIFIED", "CONDITION", "PATH");
      for (const TFoundFile& f : found)
        out << fmt::format("{:<14} {:>12} {:<19} {:<26} {}\n", f.Inode, f.SizeBytes, ModifiedText(f), f.DamageText,
                           f.FullPath);
      break;
  }
}

}  // namespace vantrel
