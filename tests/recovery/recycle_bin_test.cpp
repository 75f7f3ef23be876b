/*
 * Tests the Recycle Bin code in two layers: parsing of "$I"/"$R" names and of "$I" metadata bytes
 * built by the small little-endian writers below, and enrichment run through the real reader tool
 * on the fixture volume. SplitRecycleName reduces a path to a lowercased key that a "$I" and its
 * "$R" share, plus the kind. ParseRecycleMeta reads a 24-byte header (version, size, file time)
 * and then the UTF-16LE original path. The EnrichRecycleBin tests pass EnrichRecycleBinResults to
 * ApplyScopeFilter as its callback, so enrichment only sees entries the filter kept, and they
 * compare the log, the final entries and their order with the fixture manifest.
 */
#include "recovery/recycle_bin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ntfs/ntfs_scan.h"
#include "recovery/recycle_fixture.h"
#include "recovery/scope_filter.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

using test::RecycleImageTest;

// The key is the path lowercased with backslashes turned into slashes and the two-character prefix
// cut from the last component, so "$IK2A7QF.docx" and "$rK2A7QF.DOCX" share one key. A name that
// is only "$I" or "$R", a prefix on a folder alone, another prefix letter or an empty name gives
// an empty key and kind. "$RABC.txt" with no folder gets "/" before its name, and "/$IABC.txt"
// keeps its own slash as well, giving "//abc.txt".
TEST(SplitRecycleName, Table) {
  const struct {
    const char* path;
    const char* key;
    const char* kind;
  } cases[] = {
      {"$Recycle.Bin/S-1-5-21-7/$IK2A7QF.docx", "$recycle.bin/s-1-5-21-7/k2a7qf.docx", "$I"},
      {"$Recycle.Bin/S-1-5-21-7/$RK2A7QF.docx", "$recycle.bin/s-1-5-21-7/k2a7qf.docx", "$R"},
      {"$Recycle.Bin/S-1-5-21-7/$ik2a7qf.docx", "$recycle.bin/s-1-5-21-7/k2a7qf.docx", "$I"},
      {"$Recycle.Bin/S-1-5-21-7/$rK2A7QF.DOCX", "$recycle.bin/s-1-5-21-7/k2a7qf.docx", "$R"},
      {"\\$Recycle.Bin\\S-1\\$IABC", "/$recycle.bin/s-1/abc", "$I"},
      {"/$IABC.txt", "//abc.txt", "$I"},
      {"$RABC.txt", "/abc.txt", "$R"},
      {"C:$IABC", "c:/abc", "$I"},
      {"bin/$Ix", "bin/x", "$I"},
      {"bin/$I", "", ""},
      {"bin/$R", "", ""},
      {"$I", "", ""},
      {"bin/$RF0LD3R/a.txt", "", ""},
      {"bin/$RF0LD3R/$Rinner", "bin/$rf0ld3r/inner", "$R"},
      {"bin/$XABC", "", ""},
      {"bin/I$ABC", "", ""},
      {"bin/desktop.ini", "", ""},
      {"", "", ""},
      {"bin/", "", ""},
  };
  for (const auto& c : cases) {
    const TRecycleName name = SplitRecycleName(c.path);
    // Kind keeps the upper-case form "$I" or "$R" even when the path's letter is lower case.
    EXPECT_EQ(name.Key, c.key) << c.path;
    EXPECT_EQ(name.Kind, c.kind) << c.path;
  }
}

// 2024-03-15 10:20:30 UTC.
constexpr uint64_t kFileTime = 133549716300000000ull;

// Writes v least significant byte first, the order in which the parser reads each header field.
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// ASCII text (or \x escapes below 0x80) as UTF-16LE.
std::vector<uint8_t> Utf16(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}
// The 24 bytes every record starts with: version, original size and file time. A negative size is
// stored as its two's-complement bits, so -1 becomes eight 0xFF bytes.
std::vector<uint8_t> Header(uint64_t version, int64_t size, uint64_t fileTime) {
  std::vector<uint8_t> out;
  PutU64(out, version);
  PutU64(out, static_cast<uint64_t>(size));
  PutU64(out, fileTime);
  return out;
}
// Version 1 layout: the header, then the path as UTF-16LE, zero-padded until the path area is
// padTo bytes long (520 by default, which is 260 units). With padTo 0 nothing is added, so the
// path runs to the end of the data with no terminator.
std::vector<uint8_t> V1(const std::string& path, size_t padTo = 520) {
  std::vector<uint8_t> out = Header(1, 4321, kFileTime);
  const std::vector<uint8_t> text = Utf16(path);
  out.insert(out.end(), text.begin(), text.end());
  if (text.size() < padTo) out.resize(24 + padTo, 0);
  return out;
}
// Version 2 layout: the header, a 32-bit count of UTF-16 units at offset 24, then the text from
// offset 28. The count is written as given, so a case can make it disagree with the text that
// follows.
std::vector<uint8_t> V2(uint32_t units, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> out = Header(2, 4321, kFileTime);
  PutU32(out, units);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Version 2 with a count that fits the data takes exactly that many units, and a zero inside them
// is dropped rather than ending the path. For example, count 6 over "C:\a", a zero and "b" yields
// "C:\ab". A count of 0, of 0x8000 or one reaching past the data falls back to reading up to the
// first zero. A 26-byte version 2 record and any other version read the path from offset 24.
TEST(ParseRecycleMeta, PathTable) {
  const std::vector<uint8_t> zero2 = {0, 0};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    const char* path;
  } cases[] = {
      {"version 1, zero padded", V1("C:\\Users\\Bob\\a.txt"), true, "C:\\Users\\Bob\\a.txt"},
      {"version 1, path to the end without zero", V1("C:\\x.doc", 0), true, "C:\\x.doc"},
      {"version 1, odd final byte not decoded", Concat(V1("C:\\ab", 0), {0x43}), true, "C:\\ab"},
      {"version 2 with terminating zero", V2(9, Concat(Utf16("C:\\b.docx"), zero2)), true, "C:\\b.docx"},
      {"version 2 without terminating zero", V2(9, Utf16("C:\\b.docx")), true, "C:\\b.docx"},
      {"version 2 counted path keeps text after a zero", V2(6, Concat(Concat(Utf16("C:\\a"), zero2), Utf16("b"))),
       true, "C:\\ab"},
      {"version 2 length 0 reads to the zero", V2(0, Concat(Concat(Utf16("C:\\z.txt"), zero2), Utf16("junk"))),
       true, "C:\\z.txt"},
      {"version 2 length 0x8000 reads to the zero", V2(0x8000, Concat(Utf16("C:\\big"), zero2)), true, "C:\\big"},
      {"version 2 length past the data reads to the zero", V2(40, Concat(Utf16("C:\\short"), zero2)), true,
       "C:\\short"},
      {"version 2 of 26 bytes reads from offset 24", Concat(Header(2, 1, kFileTime), Utf16("X")), true, "X"},
      {"other version reads from offset 24", Concat(Header(7, 1, kFileTime), Concat(Utf16("D:\\q"), zero2)), true,
       "D:\\q"},
      {"blanks around the path are trimmed", V1("  C:\\t.txt \t"), true, "C:\\t.txt"},
      {"exactly 24 bytes: no path", Header(1, 5, kFileTime), false, ""},
      {"version 2 of exactly 28 bytes: no path", V2(3, {}), false, ""},
      {"only blanks and zeros", V1("   "), false, ""},
      {"zero padding only", V1(""), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecycleMeta meta;
    // The leftover value shows that ParseRecycleMeta resets the inode field: every case, passing
    // or failing, expects it empty afterwards.
    meta.IInode = "stale";
    EXPECT_EQ(ParseRecycleMeta(c.bytes, meta), c.ok);
    // On failure OriginalPath is expected to be empty, not left with whatever was read.
    EXPECT_EQ(meta.OriginalPath, c.path);
    EXPECT_TRUE(meta.IInode.empty());
  }
}

// One meta is reused across the parses to show which fields each call sets or resets.
TEST(ParseRecycleMeta, SizeAndTime) {
  TRecycleMeta meta;
  ASSERT_TRUE(ParseRecycleMeta(V1("C:\\a"), meta));
  EXPECT_TRUE(meta.HasSize);
  EXPECT_EQ(meta.OriginalSize, 4321);
  ASSERT_TRUE(meta.HasDeletedTime);
  TTimestamp expected{};
  ASSERT_TRUE(TryEncodeDateTime(2024, 3, 15, 10, 20, 30, 0, expected));
  EXPECT_EQ(meta.DeletedUtc, expected);

  // Size and time are read even when the path then fails.
  EXPECT_FALSE(ParseRecycleMeta(Header(1, -1, 0), meta));
  EXPECT_TRUE(meta.HasSize);
  EXPECT_EQ(meta.OriginalSize, -1);
  EXPECT_FALSE(meta.HasDeletedTime);
  EXPECT_EQ(meta.DeletedUtc, TTimestamp{});

  // 23 bytes cannot hold the three header fields, so neither size nor time is set.
  std::vector<uint8_t> shortData = Header(1, 5, kFileTime);
  shortData.pop_back();
  EXPECT_FALSE(ParseRecycleMeta(shortData, meta));
  EXPECT_FALSE(meta.HasSize);
  EXPECT_FALSE(meta.HasDeletedTime);
  EXPECT_FALSE(ParseRecycleMeta({}, meta));
}

// The path holds two UTF-16 units outside ASCII, and OriginalPath comes back as UTF-8 text. Count
// 6 spans all six units, the last of which is the zero.
TEST(ParseRecycleMeta, NonAsciiPath) {
  const std::vector<uint8_t> text = {'C', 0, ':', 0, '\\', 0, 0x14, 0x04, 0x3e, 0x04, 0, 0};
  TRecycleMeta meta;
  ASSERT_TRUE(ParseRecycleMeta(V2(6, text), meta));
  EXPECT_EQ(meta.OriginalPath, "C:\\До");
}

// --- With the real icat on the emptied Recycle Bin volume ---

class EnrichRecycleBin : public RecycleImageTest {
 protected:
  // The scope filter of a Recycle Bin scan over every deleted file of the volume, with the enrichment.
  // A Recycle Bin scan's target and the results it cuts down.
  struct TRecycleScan {
    TScanTarget Target{};
    std::vector<TFoundFile> Found{};
  };

  // Reproduces a Recycle Bin scan. The manifest's deleted files go through the scope filter in
  // swRecycleBin mode, which calls the enrichment once the list is cut, and the enrichment
  // rewrites request.Found in place. A non-empty source changes only the image path the reader
  // opens; the list still comes from the manifest.
  void ScanRecycleBin(TRecycleScan& request, const std::string& source = "") {
    request.Target = RecycleTarget();
    if (!source.empty()) request.Target.SourcePath = source;
    request.Found = DeletedFiles();
    ApplyScopeFilter(request.Found, swRecycleBin, request.Target.FolderPath, LogTo(),
                     [&] { EnrichRecycleBinResults(request.Target, request.Found, Runner, LogTo()); });
  }

  // Linear search of the manifest items by i_name. It throws, so a misspelt name fails the test
  // instead of yielding an empty item.
  static const nlohmann::json& Item(const std::string& iName) {
    for (const auto& item : Manifest()["items"])
      if (item["i_name"] == iName) return item;
    throw std::runtime_error("no item " + iName);
  }

  // Parses "YYYY-MM-DDTHH:MM:SS" into a timestamp with zero milliseconds. A malformed string fails
  // the test through EXPECT but still returns a value.
  static TTimestamp Utc(const std::string& iso) {
    int y, mo, d, h, mi, s;
    EXPECT_EQ(sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
    TTimestamp out{};
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, out));
    return out;
  }
};

// The counts in the log: the filter keeps 10 of 11 deleted files, 5 "$I" records parse, 3 of them
// pair with a "$R", all 5 "$I" entries are dropped, and 2 entries that are neither are kept. That
// leaves 5: 3 renamed "$R" entries plus the two files under the "$RF0LD3R" folder, which stay
// under their own paths.
TEST_F(EnrichRecycleBin, PairsItemsUnderTheirOriginalPaths) {
  TRecycleScan request;
  ScanRecycleBin(request);

  const std::string sid = Manifest()["sid_folder"];
  const std::vector<std::string> expectedLog = {
      "Fast scope filter: mode=3 path=\"/$Recycle.Bin\" kept=10 of 11",
      "Recycle Bin enrichment: pairing $I metadata records with $R content records...",
      "Recycle Bin enrichment complete: parsed_I=5 paired_R=3 dropped_I=5 kept_other=2 final=5",
  };
  EXPECT_EQ(Log, expectedLog);

  // Paired "$R" entries keep their place and their inode; the folder item's content stays where it was.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"C:\\Users\\Bob\\Documents\\report.txt", std::to_string(Item("$IREPORT.txt")["r_mft"].get<int>())},
      {"C:\\Users\\Bob\\Desktop\\notes.docx", std::to_string(Item("$I1A2B3C.docx")["r_mft"].get<int>())},
      {sid + "/$RF0LD3R/a.txt", "74"},
      {sid + "/$RF0LD3R/sub/b.txt", "76"},
      {"C:\\Users\\Bob\\Документы\\отчёт.pdf", std::to_string(Item("$ilower.pdf")["r_mft"].get<int>())},
  };
  ASSERT_EQ(request.Found.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(request.Found[i].FullPath, expected[i].first);
    EXPECT_EQ(request.Found[i].Inode, expected[i].second);
    EXPECT_EQ(request.Found[i].DamageText, "Excellent");
  }
  for (const char* iName : {"$IREPORT.txt", "$I1A2B3C.docx", "$ilower.pdf"}) {
    const auto& item = Item(iName);
    const auto found = std::find_if(request.Found.begin(), request.Found.end(),
                                    [&](const TFoundFile& f) { return f.FullPath == item["original_path"]; });
    ASSERT_NE(found, request.Found.end()) << iName;
    EXPECT_EQ(found->SizeBytes, item["size"].get<int64_t>()) << iName;
    EXPECT_TRUE(found->HasModDate) << iName;
    // The deleted time from the "$I" record becomes ModDateUtc and may differ from the manifest
    // time by up to 4320 ms.
    EXPECT_LE(std::chrono::abs(found->ModDateUtc - Utc(item["deleted_utc"])), std::chrono::milliseconds{4320}) << iName;
  }
}

// Same enrichment, but the list comes from the direct NTFS engine scanning the image with mask "*"
// instead of from the manifest. The same final counts and the same three paired entries are
// expected.
TEST_F(EnrichRecycleBin, AfterTheDirectNtfsScan) {
  TRecycleScan request{RecycleTarget()};
  std::vector<std::string> engineLog;
  TScanContext context;
  context.Reporter.SafeLog = [&](const std::string& line) { engineLog.push_back(line); };
  context.Reporter.SafeProgress = [](uint64_t, uint64_t, const std::string&) {};
  TScanTarget scanned = request.Target;
  scanned.Masks = {"*"};
  request.Found = FastScanNtfsDirect(scanned, context).Found;
  ApplyScopeFilter(request.Found, swRecycleBin, request.Target.FolderPath, LogTo(),
                   [&] { EnrichRecycleBinResults(request.Target, request.Found, Runner, LogTo()); });
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back(), "Recycle Bin enrichment complete: parsed_I=5 paired_R=3 dropped_I=5 kept_other=2 final=5");
  std::vector<std::string> paths;
  for (const TFoundFile& f : request.Found) paths.push_back(f.FullPath);
  for (const char* iName : {"$IREPORT.txt", "$I1A2B3C.docx", "$ilower.pdf"}) {
    const auto& item = Item(iName);
    const auto found = std::find_if(request.Found.begin(), request.Found.end(),
                                    [&](const TFoundFile& f) { return f.FullPath == item["original_path"]; });
    ASSERT_NE(found, request.Found.end()) << iName;
    EXPECT_EQ(found->Inode, std::to_string(item["r_mft"].get<int>()));
    EXPECT_EQ(found->SizeBytes, item["size"].get<int64_t>());
    EXPECT_LE(std::chrono::abs(found->ModDateUtc - Utc(item["deleted_utc"])), std::chrono::milliseconds{4320});
  }
}

// The reader is pointed at a 1 MiB file of zeros while the list still comes from the real volume.
// Each of the 5 "$I" reads fails with the file-system error, so none parse or pair. All 5 "$I"
// entries are still dropped, and the "$R" entries keep their recycle names and get no date.
TEST_F(EnrichRecycleBin, AnUnreadableSourceFailsEveryItemAndKeepsRecycleNames) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("zeros.img"), std::vector<uint8_t>(1 << 20));
  TRecycleScan request;
  ScanRecycleBin(request, dir.File("zeros.img"));
  int failures = 0;
  for (const std::string& line : Log)
    if (line.rfind("Recycle Bin enrichment: failed to parse $I inode=", 0) == 0) {
      ++failures;
      EXPECT_NE(line.find(": The file reader cannot open the file system: "), std::string::npos) << line;
    }
  EXPECT_EQ(failures, 5);
  EXPECT_EQ(Log.back(), "Recycle Bin enrichment complete: parsed_I=0 paired_R=0 dropped_I=5 kept_other=2 final=5");
  const std::string sid = Manifest()["sid_folder"];
  ASSERT_EQ(request.Found.size(), 5u);
  EXPECT_EQ(request.Found[0].FullPath, sid + "/$RREPORT.txt");
  EXPECT_FALSE(request.Found[0].HasModDate);
}

// Failures cost only their own entry. Inode 999999 makes the tool fail, and "70 -o 0" is refused
// as an invalid inode value, so only "$I1A2B3C.docx" parses and its "$R" is renamed.
// "$RREPORT.txt", whose "$I" failed, stays ahead of it under its recycle name. kept_other is 0
// because every entry is a "$I" or a "$R".
TEST_F(EnrichRecycleBin, ToolFailureAndBadInodeCostOnlyTheirEntry) {
  const std::string sid = Manifest()["sid_folder"];
  TRecycleScan request{RecycleTarget()};
  request.Found = {Entry(sid + "/$IREPORT.txt", 999999), Entry(sid + "/$RREPORT.txt", 69),
                    Entry(sid + "/$IEVIL.txt", 0), Entry(sid + "/$I1A2B3C.docx", 70),
                    Entry(sid + "/$R1A2B3C.docx", 71)};
  // An inode with text after the number, which is expected to be refused with the message checked
  // below.
  request.Found[2].Inode = "70 -o 0";
  EnrichRecycleBinResults(request.Target, request.Found, Runner, LogTo());
  // Four lines: the start line, the two failures and the summary.
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[1].rfind("Recycle Bin enrichment: failed to parse $I inode=999999: ", 0), 0u) << Log[1];
  EXPECT_EQ(Log[2], "Recycle Bin enrichment: failed to parse $I inode=70 -o 0: Invalid inode/meta value parsed: "
                    "\"70 -o 0\" (path: " + sid + "/$IEVIL.txt)");
  EXPECT_EQ(Log[3], "Recycle Bin enrichment complete: parsed_I=1 paired_R=1 dropped_I=3 kept_other=0 final=2");
  ASSERT_EQ(request.Found.size(), 2u);
  EXPECT_EQ(request.Found[0].FullPath, sid + "/$RREPORT.txt");
  EXPECT_EQ(request.Found[1].FullPath, "C:\\Users\\Bob\\Desktop\\notes.docx");
}

// "$IX.txt" and "$ix.TXT" differ only in case and so share a key. Both parse, and the one later in
// the list supplies the path and the size 300, while the "$R" keeps its own inode 69.
TEST_F(EnrichRecycleBin, LaterMetadataWithTheSameKeyWins) {
  const std::string sid = Manifest()["sid_folder"];
  TRecycleScan request{RecycleTarget()};
  request.Found = {Entry(sid + "/$RX.txt", 69), Entry(sid + "/$IX.txt", 68), Entry(sid + "/$ix.TXT", 70)};
  EnrichRecycleBinResults(request.Target, request.Found, Runner, LogTo());
  EXPECT_EQ(Log.back(), "Recycle Bin enrichment complete: parsed_I=2 paired_R=1 dropped_I=2 kept_other=0 final=1");
  ASSERT_EQ(request.Found.size(), 1u);
  EXPECT_EQ(request.Found[0].FullPath, "C:\\Users\\Bob\\Desktop\\notes.docx");
  EXPECT_EQ(request.Found[0].SizeBytes, 300);
  EXPECT_EQ(request.Found[0].Inode, "69");
}

}  // namespace
}  // namespace vantrel
