#include "recovery/file_recovery.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "recovery/output_tree.h"
#include "recovery/recycle_fixture.h"
#include "recovery/tsk_reader.h"
#include "scan/date_time.h"
#include "scan/text.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::RecycleImageTest;

TEST(RecoveryRelativePath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Users/Bob/a.txt", "Users/Bob/a.txt"},
      {"C:\\Users\\Bob\\a.txt", "C_/Users/Bob/a.txt"},
      {"/Users/Bob/a.txt", "Users/Bob/a.txt"},
      {"a.txt:meta", "a.txt_meta"},
      {"", "recovered.bin"},
      {"///", "recovered.bin"},
      {" \\/\\ \t", "recovered.bin"},
      {"../../etc/passwd", "_/_/etc/passwd"},
      {"a/../../b", "a/_/_/b"},
      {"..\\..\\x", "_/_/x"},
      {"./a/./b", "_/a/_/b"},
      {"a/..", "a/_"},
      {"...", "..."},
      {"a/..b/c", "a/..b/c"},
      {"w*i?l\"d<c>a|rd.txt", "w_i_l_d_c_a_rd.txt"},
      {"  Users/Ann/x.doc \r\n", "Users/Ann/x.doc"},
      {"Users/Документы/отчёт.pdf", "Users/Документы/отчёт.pdf"},
      {"a\x1b[31mred\x07/b\nc\x7f.txt", "a_[31mred_/b_c_.txt"},
      {"tab\there", "tab_here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecoveryRelativePath(c.in), c.out) << c.in;
    // Whatever the input, the result never climbs out of the folder it is joined to.
    const fs::path joined = (fs::path("/out") / RecoveryRelativePath(c.in)).lexically_normal();
    EXPECT_EQ(joined.string().rfind("/out/", 0), 0u) << c.in;
  }
}

TEST(OutputNames, LongNamesShortenOnCharactersAndStayApart) {
  // 200 Cyrillic letters are 400 bytes of UTF-8.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  const std::string a = FitNameComponent(cyrillic + "а.docx");
  const std::string b = FitNameComponent(cyrillic + "б.docx");
  for (const std::string& name : {a, b}) {
    EXPECT_LE(name.size(), kMaxNameBytes);
    EXPECT_EQ(name.substr(name.size() - 5), ".docx");
    EXPECT_EQ(Utf8ToCodePoints(name).find(U'\uFFFD'), std::u32string::npos) << name;  // no letter cut in half
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(FitNameComponent("short.txt"), "short.txt");
  // A path made of long folders keeps every level and fits each one.
  const std::string relative = RecoveryRelativePath(cyrillic + "/" + cyrillic + ".txt");
  const size_t slash = relative.find('/');
  ASSERT_NE(slash, std::string::npos);
  EXPECT_LE(slash, kMaxNameBytes);
  EXPECT_LE(relative.size() - slash - 1, kMaxNameBytes);

  const struct {
    const char* name;
    int number;
    const char* out;
  } numbered[] = {
      {"a.txt", 1, "a.txt"}, {"a.txt", 2, "a (2).txt"}, {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {"noext", 2, "noext (2)"}, {".hidden", 2, ".hidden (2)"},
  };
  for (const auto& c : numbered) EXPECT_EQ(NumberedName(c.name, c.number), c.out) << c.name;
  const std::string longNumbered = NumberedName(FitNameComponent(cyrillic + ".txt"), 12);
  EXPECT_LE(longNumbered.size(), kMaxNameBytes);
  EXPECT_EQ(longNumbered.substr(longNumbered.size() - 9), " (12).txt");
}

// --- The output tree: new files only, never through a link ---

TEST(OutputTree, TakenNamesAreNumberedAndNothingIsReplaced) {
  test::TTempDir dir;
  fs::create_directory(dir.File("docs"));
  test::WriteFileBytes(dir.File("docs/dup.txt"), {'u', 's', 'e', 'r'});
  TOutputTree tree(dir.Path());
  TOutputFile first = tree.CreateNew("docs/dup.txt");
  TOutputFile second = tree.CreateNew("docs/dup.txt");
  EXPECT_EQ(first.RelativePath, "docs/dup (2).txt");
  EXPECT_EQ(second.RelativePath, "docs/dup (3).txt");
  EXPECT_EQ(test::ReadFileBytes(dir.File("docs/dup.txt")), (std::vector<uint8_t>{'u', 's', 'e', 'r'}));

  // A file where a folder is needed, a link to a folder, a dangling link: each level is numbered.
  test::TTempDir elsewhere;
  test::WriteFileBytes(dir.File("plain"), {'x'});
  fs::create_directory_symlink(elsewhere.Path(), dir.File("linked"));
  fs::create_symlink(elsewhere.File("victim.txt"), dir.File("dangling.txt"));
  EXPECT_EQ(tree.CreateNew("plain/a.txt").RelativePath, "plain (2)/a.txt");
  EXPECT_EQ(tree.CreateNew("linked/a.txt").RelativePath, "linked (2)/a.txt");
  EXPECT_EQ(tree.CreateNew("dangling.txt").RelativePath, "dangling (2).txt");
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  // Rename keeps to new names as well; Remove takes only what was made.
  TOutputFile partial = tree.CreateNew("docs/dup.txt");
  test::WriteFileBytes(dir.File("docs/dup (4).txt.partial"), {'k'});
  TOutputTree::Rename(partial, ".partial");
  EXPECT_EQ(partial.RelativePath, "docs/dup (4).txt (2).partial");
  EXPECT_EQ(test::ReadFileBytes(dir.File("docs/dup (4).txt.partial")), std::vector<uint8_t>{'k'});
  TOutputTree::Remove(partial);
  EXPECT_FALSE(fs::exists(dir.File("docs/dup (4).txt (2).partial")));
  EXPECT_TRUE(fs::exists(dir.File("docs/dup (4).txt.partial")));
}

TEST(OutputTree, FolderSwappedForALinkMidRunLeadsNowhereOutside) {
  test::TTempDir dir;
  test::TTempDir outside;
  TOutputTree tree(dir.Path());
  std::atomic<bool> done{false};
  // Another process's work: the output subfolder turns into a link to a folder outside, again and again.
  std::thread racer([&] {
    const std::string sub = dir.File("sub");
    const std::string moved = dir.File("sub-moved");
    while (!done) {
      std::error_code ignored;
      fs::rename(sub, moved, ignored);
      fs::create_directory_symlink(outside.Path(), sub, ignored);
      std::this_thread::yield();
      fs::remove(sub, ignored);
      fs::rename(moved, sub, ignored);
    }
  });
  int created = 0;
  for (int i = 0; i < 300; ++i) {
    try {
      TOutputFile file = tree.CreateNew("sub/deeper/f" + std::to_string(i) + ".bin");
      ++created;
    } catch (const TVantrelError&) {
    }
  }
  done = true;
  racer.join();
  EXPECT_GT(created, 0);
  EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST(CleanInodeText, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" 1234 ", "1234"}, {"*1234", "1234"}, {"* 1234-128-3\t", "1234-128-3"},
      {"12\t34", "12 34"}, {"(deleted)", "(deleted)"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanInodeText(c.in), c.out) << c.in;
}

TEST(BuildIcatCommand, Layout) {
  EXPECT_EQ(BuildIcatCommand("/t/icat", " -f ntfs", "", "/img/a b.img", "68"),
            "\"/t/icat\" -f ntfs -R  \"/img/a b.img\" 68");
  EXPECT_EQ(BuildIcatCommand("/t/icat", "", " -i raw", "/dev/sdb1", "5-128-3"),
            "\"/t/icat\" -i raw -R  \"/dev/sdb1\" 5-128-3");
}

// --- With the real icat on the emptied Recycle Bin volume ---

class RecoverFile : public RecycleImageTest {
 protected:
  void SetUp() override {
    RecycleImageTest::SetUp();
    PrepareRequest(Request);
    Out = Temp.File("out");
  }
  std::string RItem(const std::string& iName, const std::string& key) {
    for (const auto& item : Manifest()["items"])
      if (item["i_name"] == iName)
        return item[key].is_number() ? std::to_string(item[key].get<int>()) : item[key].get<std::string>();
    throw std::runtime_error("no item " + iName);
  }
  // An entry with the size the scan lists for the content record `mft`.
  TFoundFile Sized(const std::string& path, int mft) {
    TFoundFile f = Entry(path, mft);
    for (const auto& item : Manifest()["items"])
      if (item.contains("r_mft") && item["r_mft"] == mft) f.SizeBytes = item["size"].get<int64_t>();
    return f;
  }
  TFoundFile Report() { return Sized("C:\\Users\\Bob\\Documents\\report.txt", std::stoi(RItem("$IREPORT.txt", "r_mft"))); }
  TRecoveredFile Recover(const TFoundFile& entry, const std::string& folder) {
    TTskReader reader(Request, Runner, ToolsDir, LogTo());
    TOutputTree tree(folder);
    return RecoverFoundFile(reader, tree, entry, LogTo());
  }
  TRecoveryCounts RecoverAll(const std::vector<TFoundFile>& entries, const std::string& folder,
                             const std::function<void(size_t, size_t, const TFoundFile&)>& progress = {},
                             const std::function<bool()>& stop = {}) {
    return RecoverEntries([this] { return std::make_unique<TTskReader>(Request, Runner, ToolsDir, LogTo()); },
                          entries, folder, LogTo(), progress, stop);
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  TScanRequest Request;
  test::TTempDir Temp;
  std::string Out;
};

TEST_F(RecoverFile, RecycleItemLandsBelowDriveFolder) {
  fs::create_directories(Out);
  const TRecoveredFile result = Recover(Report(), Out);
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.RelativePath, "C_/Users/Bob/Documents/report.txt");
  const std::string written = Out + "/C_/Users/Bob/Documents/report.txt";
  ASSERT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(test::Sha256OfFile(written), RItem("$IREPORT.txt", "r_sha256"));
  EXPECT_EQ(result.Sha256, RItem("$IREPORT.txt", "r_sha256"));
  EXPECT_EQ(result.BytesWritten, 6000u);
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "> \"" + ToolsDir + "/vantrel-reader\" -f ntfs \"" + ImagePath() + "\"");
  EXPECT_EQ(Log[1], "Recovering: C:\\Users\\Bob\\Documents\\report.txt");
}

TEST_F(RecoverFile, DotDotSegmentsStayInsideAndStarredInodePasses) {
  TFoundFile entry = Sized("../../escape.docx", 71);
  entry.Inode = "*71";
  Recover(entry, Out + "/");
  EXPECT_EQ(test::Sha256OfFile(Out + "/_/_/escape.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_FALSE(fs::exists(Temp.File("escape.docx")));
  EXPECT_FALSE(fs::exists(fs::path(Temp.Path()).parent_path() / "escape.docx"));
}

TEST_F(RecoverFile, Errors) {
  TScanRequest noScan;
  noScan.FLastSrcForFls = " \t";
  try {
    TTskReader reader(noScan, Runner, ToolsDir, LogTo());
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "Nothing to recover: please run Scan first.");
  }
  for (const char* inode : {"(deleted)", "", "12ab", "68;1"}) {
    TFoundFile entry = Entry("Users/x.txt", 0);
    entry.Inode = inode;
    try {
      Recover(entry, Out);
      FAIL() << inode;
    } catch (const TVantrelError& e) {
      EXPECT_EQ(e.what(), "Invalid inode/meta value parsed: \"" + CleanInodeText(inode) + "\" (path: Users/x.txt)");
    }
  }
  test::TTempDir noTools;
  try {
    TTskReader reader(Request, Runner, noTools.Path(), LogTo());
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "Required engine file not found: vantrel-reader");
  }
  // Invalid inodes were refused before a reader was asked: each of those runs logged its start only.
  EXPECT_EQ(Log.size(), 4u);
  Log.clear();

  // A tool failure before any byte passes through and leaves no output file.
  EXPECT_THROW(Recover(Entry("gone.bin", 999999), Out), std::exception);
  EXPECT_FALSE(fs::exists(Out + "/gone.bin"));
  EXPECT_EQ(Log.size(), 2u);
}

TEST_F(RecoverFile, SymlinksInsideTheOutputFolderAreNotFollowed) {
  test::TTempDir elsewhere;
  fs::create_directories(Out);
  fs::create_directory_symlink(elsewhere.Path(), Out + "/C_");
  EXPECT_EQ(Recover(Report(), Out).RelativePath, "C_ (2)/Users/Bob/Documents/report.txt");
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  const std::string target = elsewhere.File("victim.txt");
  test::WriteFileBytes(target, Bytes("keep me"));
  fs::create_symlink(target, Out + "/notes.docx");
  EXPECT_EQ(Recover(Sized("notes.docx", 71), Out).RelativePath, "notes (2).docx");
  EXPECT_EQ(test::ReadFileBytes(target), Bytes("keep me"));

  // The output folder itself may be reached through a link: the user chose it.
  const std::string linkedOut = Temp.File("linked-out");
  fs::create_directory_symlink(elsewhere.Path(), linkedOut);
  Recover(Sized("Users/Bob/notes.docx", 71), linkedOut);
  EXPECT_TRUE(fs::is_regular_file(elsewhere.File("Users/Bob/notes.docx")));
}

TEST_F(RecoverFile, EntriesMiddleFailureCountedAndRunGoesOn) {
  TFoundFile bad = Entry("Users/Bob/bad.txt", 0);
  bad.Inode = "(deleted)";
  const std::vector<TFoundFile> entries = {Sized("Users/Bob/notes.docx", 71), bad, Sized("Users/Bob/lower.pdf", 78)};
  std::vector<size_t> progress;
  const TRecoveryCounts counts = RecoverAll(entries, Out + "/new/deeper", [&](size_t index, size_t total, const TFoundFile&) {
    EXPECT_EQ(total, 3u);
    progress.push_back(index);
  });
  EXPECT_EQ(counts.OK, 2);
  EXPECT_EQ(counts.Failed, 1);
  EXPECT_FALSE(counts.Stopped);
  EXPECT_EQ(progress, (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(fs::is_regular_file(Out + "/new/deeper/Users/Bob/notes.docx"));
  EXPECT_TRUE(fs::is_regular_file(Out + "/new/deeper/Users/Bob/lower.pdf"));
  EXPECT_FALSE(fs::exists(Out + "/new/deeper/Users/Bob/bad.txt"));
  int errors = 0;
  for (const std::string& line : Log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) {
      ++errors;
      EXPECT_EQ(line, "RECOVER ERROR: Users/Bob/bad.txt -> Invalid inode/meta value parsed: \"(deleted)\" "
                      "(path: Users/Bob/bad.txt)");
    }
  EXPECT_EQ(errors, 1);

  // The manifest records every file, the failed one too, with hashes that match what was written.
  EXPECT_EQ(counts.ManifestPath, Out + "/new/deeper/recovery-manifest.csv");
  const std::vector<uint8_t> manifest = test::ReadFileBytes(counts.ManifestPath);
  const std::string text(manifest.begin(), manifest.end());
  EXPECT_EQ(text,
            "original_path,recovered_path,inode,listed_size,bytes_written,sha256,condition,result,found_by\n"
            "Users/Bob/notes.docx,Users/Bob/notes.docx,71,300,300," +
                test::Sha256OfFile(Out + "/new/deeper/Users/Bob/notes.docx") +
                ",Excellent,OK,mft\n"
                "Users/Bob/bad.txt,,(deleted),0,0,,Excellent,\"FAILED: Invalid inode/meta value parsed: \"\"(deleted)\"\" "
                "(path: Users/Bob/bad.txt)\",mft\n"
                "Users/Bob/lower.pdf,Users/Bob/lower.pdf,78,2048,2048," +
                test::Sha256OfFile(Out + "/new/deeper/Users/Bob/lower.pdf") + ",Excellent,OK,mft\n");
}

TEST_F(RecoverFile, SecondRunIntoTheSameFolderAddsCopiesAndTwoSamePathResultsBothArrive) {
  const std::vector<TFoundFile> entries = {Sized("docs/dup.txt", 71), Sized("docs/dup.txt", 78)};
  EXPECT_EQ(RecoverAll(entries, Out).OK, 2);
  const auto firstRun = test::TreeHashes(Out);
  EXPECT_EQ(RecoverAll(entries, Out).OK, 2);
  const auto both = test::TreeHashes(Out);
  for (const auto& [path, hash] : firstRun) EXPECT_EQ(both.at(path), hash) << path;  // untouched
  EXPECT_EQ(both.at("docs/dup.txt"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_EQ(both.at("docs/dup (2).txt"), RItem("$ilower.pdf", "r_sha256"));
  EXPECT_EQ(both.at("docs/dup (3).txt"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_TRUE(both.count("docs/dup (4).txt"));
  EXPECT_TRUE(both.count("recovery-manifest (2).csv"));
}

TEST_F(RecoverFile, AReaderThatDiesCostsTheFileInHandAndTheRunGoesOnWithANewOne) {
  // More files than the reader is ever asked for ahead: whatever it had answered whole before it
  // died still arrives, the first file it had not is lost, and a new reader brings the rest.
  std::vector<TFoundFile> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(Sized(fmt::format("f{:03}.docx", i), 71));
  const TRecoveryCounts counts = RecoverAll(entries, Out, [&](size_t index, size_t, const TFoundFile&) {
    if (index == 1) Runner.Stop();  // kills the reader child of this run, as a crash would end it
  });
  EXPECT_EQ(counts.OK, 99);
  EXPECT_EQ(counts.Failed, 1);
  EXPECT_EQ(test::Sha256OfFile(Out + "/f000.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_EQ(test::Sha256OfFile(Out + "/f099.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  int told = 0;
  for (const std::string& line : Log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) {
      ++told;
      EXPECT_NE(line.find(" -> The file reader ended"), std::string::npos) << line;
    }
  EXPECT_EQ(told, 1);
}

TEST_F(RecoverFile, StopEndsTheRunAfterTheFileInHand) {
  const std::vector<TFoundFile> entries = {Sized("a.docx", 71), Sized("b.docx", 71), Sized("c.docx", 71)};
  bool stop = false;
  const TRecoveryCounts counts =
      RecoverAll(entries, Out, [&](size_t, size_t, const TFoundFile&) { stop = true; }, [&] { return stop; });
  EXPECT_EQ(counts.OK, 1);
  EXPECT_EQ(counts.Failed, 0);
  EXPECT_TRUE(counts.Stopped);
  EXPECT_EQ(counts.NotAttempted, 2);
  EXPECT_TRUE(fs::exists(Out + "/a.docx"));
  EXPECT_FALSE(fs::exists(Out + "/b.docx"));
}

TEST_F(RecoverFile, UnwritableOutputFolderFailsEveryFile) {
  const std::string blocker = Temp.File("plain-file");
  test::WriteFileBytes(blocker, Bytes("x"));
  const std::vector<TFoundFile> entries = {Sized("a.docx", 71), Sized("d/b.docx", 71)};
  const TRecoveryCounts counts = RecoverAll(entries, blocker + "/out");
  EXPECT_EQ(counts.OK, 0);
  EXPECT_EQ(counts.Failed, 2);
  EXPECT_EQ(counts.ManifestPath, "");
  int errors = 0;
  for (const std::string& line : Log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(test::ReadFileBytes(blocker), Bytes("x"));
}

// --- Checks of what came back, with a reader that hands over chosen bytes ---

class TScriptedReader : public TRecoveryReader {
 public:
  std::string Bytes;
  std::string FailWith;  // thrown after Bytes were handed over
  TReadReport ReadFile(const std::string&, const TByteSink& sink) override {
    sink(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    if (!FailWith.empty()) throw TVantrelError(FailWith);
    return {};
  }
};

TEST(RecoveredFileChecks, ShortOrFailedReadsAreKeptAsPartialAndTheTimeIsSet) {
  test::TTempDir dir;
  TOutputTree tree(dir.Path());
  TScriptedReader reader;
  TFoundFile entry;
  entry.Inode = "64";
  entry.FullPath = "photos/a.jpg";
  entry.SizeBytes = 10;
  ASSERT_TRUE(TryEncodeDateTime(2023, 7, 14, 9, 26, 53, 0, entry.ModDateUtc));
  entry.HasModDate = true;
  auto log = [](const std::string&) {};
  struct stat info {};

  reader.Bytes = "0123456789";
  TRecoveredFile ok = RecoverFoundFile(reader, tree, entry, log);
  EXPECT_EQ(ok.Error, "");
  ASSERT_EQ(stat(dir.File("photos/a.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1689326813);  // 2023-07-14 09:26:53 UTC

  reader.Bytes = "0123";
  TRecoveredFile shortRead = RecoverFoundFile(reader, tree, entry, log);
  EXPECT_EQ(shortRead.Error, "Recovered 4 of 10 bytes; kept as photos/a (2).jpg.partial");
  EXPECT_EQ(test::ReadFileBytes(dir.File("photos/a (2).jpg.partial")), (std::vector<uint8_t>{'0', '1', '2', '3'}));
  ASSERT_EQ(stat(dir.File("photos/a (2).jpg.partial").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1689326813);

  reader.Bytes = "01";
  reader.FailWith = "Cannot read block 7";
  EXPECT_EQ(RecoverFoundFile(reader, tree, entry, log).Error,
            "Cannot read block 7; kept as photos/a (2).jpg (2).partial");

  // Nothing came back: the empty file made for it goes again, and nothing else does.
  reader.Bytes = "";
  EXPECT_THROW(RecoverFoundFile(reader, tree, entry, log), TVantrelError);
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir.File("photos"))) names.insert(item.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "a (2).jpg.partial", "a (2).jpg (2).partial"}));
}

}  // namespace
}  // namespace vantrel
