/*
 * Tests WriteResults in both output formats. JSON output is compared with nlohmann::json's own
 * dump of an array built from the same fields. CSV output is compared with literal text that shows
 * quoting, formula guarding and UTC times. File gives every entry the same size, condition, score
 * and type, so the cases differ only in inode, path, date, finder and status.
 */
#include "cli/result_output.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

// An undated entry gets a default TTimestamp with HasModDate false. Every dated entry gets the
// same day at 12:00, which the CSV test expects in ISO form with a trailing Z.
TFoundFile File(std::string inode, std::string path, bool dated, TFoundBy foundBy = TFoundBy::Mft,
               bool deleted = true) {
  TFoundFile f;
  f.Inode = std::move(inode);
  f.FullPath = std::move(path);
  f.SizeBytes = 1234;
  f.HasModDate = dated;
  f.ModDateUtc = dated ? EncodeDate(2023, 3, 15) + std::chrono::hours{12} : TTimestamp{};
  f.DamageText = "Good, 12% reused";
  f.DamageScore = 80;
  f.FileType = "-/rrwxrwxrwx";
  f.IsDeleted = deleted;
  f.FoundBy = foundBy;
  return f;
}

// The listing is written entry by entry; it must read exactly as a dump of the whole array would.
TEST(ResultOutput, JsonIsLaidOutAsOneDocument) {
  // The cases are an empty list, a path with quotes that need JSON escapes, a path holding bytes
  // that are not valid UTF-8, and an entry found by a leftover record that is not deleted.
  const std::vector<std::vector<TFoundFile>> lists = {
      {},
      {File("64", "Docs/a \"quoted\" name.txt", true)},
      {File("64", "a.txt", true), File("65-128-1", "bad \xff\xfe name", false), File("66", "c/d.bin", true)},
      {File("67", "Lost files (earlier file system)/x.txt", true, TFoundBy::LeftoverRecord, false)},
  };
  for (const auto& list : lists) {
    std::ostringstream written;
    WriteResults(written, list, ofJson);

    // "modified" is JSON null, not an empty string, when an entry has no date.
    nlohmann::json expected = nlohmann::json::array();
    for (const TFoundFile& f : list)
      expected.push_back({{"inode", f.Inode},
                          {"path", f.FullPath},
                          {"size", f.SizeBytes},
                          {"modified", f.HasModDate ? nlohmann::json(FormatDateTimeIso(f.ModDateUtc) + "Z") : nlohmann::json(nullptr)},
                          {"condition", f.DamageText.str()},
                          {"score", f.DamageScore},
                          {"type", f.FileType.str()},
                          {"found_by", FoundByText(f.FoundBy)},
                          {"status", f.IsDeleted ? "Deleted" : "Existing"}});
    // The arguments give a two-space indent and no ASCII escaping, and they replace invalid UTF-8
    // with U+FFFD instead of throwing, so WriteResults must treat the bad-byte path the same way.
    // The trailing newline is part of the expected text.
    EXPECT_EQ(written.str(), expected.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")
        << list.size() << " entries";
  }
}

TEST(ResultOutput, CsvQuotesOnlyWhatNeedsItGuardsFormulasAndGivesUtcTimes) {
  std::ostringstream written;
  // A path starting with '=' gets a leading apostrophe so that a spreadsheet does not read it as a
  // formula. The type field, which starts with '-', is guarded the same way, while the score -1
  // stays a bare number.
  TFoundFile unknown = File("66", "=cmd|x.txt", false);
  unknown.DamageText = "Unknown";
  unknown.DamageScore = -1;
  WriteResults(written,
               {File("64", "plain.txt", false), File("65", "a,b \"c\".txt", true), unknown,
                File("67", "old.txt", false, TFoundBy::LeftoverRecord, false)},
               ofCsv);
  // Only fields holding a comma or a quote are quoted, with inner quotes doubled. Other fields,
  // such as the paths of entries 64 and 67, stay bare.
  EXPECT_EQ(written.str(),
            "inode,path,size,modified,condition,score,type,found_by,status\n"
            "64,plain.txt,1234,,\"Good, 12% reused\",80,'-/rrwxrwxrwx,mft,Deleted\n"
            "65,\"a,b \"\"c\"\".txt\",1234,2023-03-15T12:00:00Z,\"Good, 12% reused\",80,'-/rrwxrwxrwx,mft,Deleted\n"
            "66,'=cmd|x.txt,1234,,Unknown,-1,'-/rrwxrwxrwx,mft,Deleted\n"  // numbers are numbers, never guarded
            "67,old.txt,1234,,\"Good, 12% reused\",80,'-/rrwxrwxrwx,leftover-record,Existing\n");
}

}  // namespace
}  // namespace vantrel
