/*
 * Tests recovery of found files into an output folder: cleaning of paths and names, an output tree
 * that makes only new files, runs over many entries with their counts, manifest and summary, and
 * behaviour when readers, stops, kills or the output disk fail. The tests on the real image derive
 * from RecycleImageTest and read through TTskReader, sharing its Runner and Log. The other tests
 * feed chosen bytes and reports through TScriptedReader or a TTableRun. The mount helpers need
 * root and skip the test without it. Some tests fork children or lower the process's limit on open
 * files for a while.
 */
#include "recovery/file_recovery.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ntfs/file_time.h"
#include "platform/os_error.h"
#include "recovery/output_tree.h"
#include "recovery/recycle_fixture.h"
#include "recovery/tsk_reader.h"
#include "scan/date_time.h"
#include "scan/text.h"
#include "tools/reader_program.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::RecycleImageTest;

// Each input must map to exactly its output. A second check joins the result under "/out" and
// normalises it, so no input may escape. For example, "../../etc/passwd" becomes "_/_/etc/passwd":
// each ".." name turns into "_", and the joined path stays "/out/_/_/etc/passwd".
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
      {" / \t", "recovered.bin"},
      {" \\/\\ \t", "_/_"},
      {"../../etc/passwd", "_/_/etc/passwd"},
      {"a/../../b", "a/_/_/b"},
      // Outside a Windows path a backslash is part of a name: one name, never a folder.
      {"..\\..\\x", ".._.._x"},
      {"docs/a\\x0ab.txt", "docs/a_x0ab.txt"},
      {"/\\", "_"},
      {"/..\\", ".._"},
      {"\\\\server\\share\\a.txt", "server/share/a.txt"},
      {"D:\\..\\x", "D_/_/x"},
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
    // rfind with position 0 is a prefix test: the normalised path must start with "/out/".
    EXPECT_EQ(joined.string().rfind("/out/", 0), 0u) << c.in;
  }
}

// Each "ж" takes two bytes, so both names start with 400 bytes of UTF-8 and differ only in the
// letter just before ".docx".
TEST(OutputNames, LongNamesShortenOnCharactersAndStayApart) {
  // 200 Cyrillic letters are 400 bytes of UTF-8.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  const std::string a = FitNameComponent(cyrillic + "а.docx");
  const std::string b = FitNameComponent(cyrillic + "б.docx");
  for (const std::string& name : {a, b}) {
    EXPECT_LE(name.size(), kMaxNameBytes);
    EXPECT_EQ(name.substr(name.size() - 5), ".docx");
    // A letter cut in half would show up as U+FFFD in the decoded text.
    EXPECT_EQ(Utf8ToCodePoints(name).find(U'\uFFFD'), std::u32string::npos) << name;  // no letter cut in half
  }
  // Two names that differ only near their end must still give different results after fitting.
  EXPECT_NE(a, b);
  // A name that already fits comes back unchanged.
  EXPECT_EQ(FitNameComponent("short.txt"), "short.txt");
  // A path made of long folders keeps every level and fits each one.
  const std::string relative = RecoveryRelativePath(cyrillic + "/" + cyrillic + ".txt");
  const size_t slash = relative.find('/');
  ASSERT_NE(slash, std::string::npos);
  EXPECT_LE(slash, kMaxNameBytes);
  EXPECT_LE(relative.size() - slash - 1, kMaxNameBytes);

  // Number 1 leaves the name as it is. From 2 on, " (n)" goes before the last extension only, so
  // "archive.tar.gz" with 3 gives "archive.tar (3).gz". A name that starts with its only dot, like
  // ".hidden", gets the number at its end.
  const struct {
    const char* name;
    int number;
    const char* out;
  } numbered[] = {
      {"a.txt", 1, "a.txt"}, {"a.txt", 2, "a (2).txt"}, {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {"noext", 2, "noext (2)"}, {".hidden", 2, ".hidden (2)"},
  };
  for (const auto& c : numbered) EXPECT_EQ(NumberedName(c.name, c.number), c.out) << c.name;
  // The fitted name leaves no room for " (12)", so numbering must shorten the stem again while
  // keeping the number and ".txt", which make up the last 9 bytes.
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
  // The user's own "docs/dup.txt" already exists, so the two new files take (2) and (3), and the
  // user's bytes stay as they were.
  TOutputFile first = tree.CreateNew("docs/dup.txt");
  TOutputFile second = tree.CreateNew("docs/dup.txt");
  EXPECT_EQ(first.RelativePath, "docs/dup (2).txt");
  EXPECT_EQ(second.RelativePath, "docs/dup (3).txt");
  EXPECT_EQ(test::ReadFileBytes(dir.File("docs/dup.txt")), (std::vector<uint8_t>{'u', 's', 'e', 'r'}));

  // A file where a folder is needed, a link to a folder, a dangling link: each level is numbered.
  test::TTempDir elsewhere;
  // A plain file named "plain", a link to a folder and a link whose target does not exist each
  // block their name. The new file moves to the numbered name at that level.
  test::WriteFileBytes(dir.File("plain"), {'x'});
  fs::create_directory_symlink(elsewhere.Path(), dir.File("linked"));
  fs::create_symlink(elsewhere.File("victim.txt"), dir.File("dangling.txt"));
  EXPECT_EQ(tree.CreateNew("plain/a.txt").RelativePath, "plain (2)/a.txt");
  EXPECT_EQ(tree.CreateNew("linked/a.txt").RelativePath, "linked (2)/a.txt");
  EXPECT_EQ(tree.CreateNew("dangling.txt").RelativePath, "dangling (2).txt");
  // The empty outside folder shows that no file was made through either link.
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  // A file still being written stands under its part name; publishing it keeps to new names as
  // well; Remove takes only what was made.
  TOutputFile part = tree.CreatePart("docs/dup.txt");
  // A part file lives in the target folder under its name with a leading dot and the suffix
  // ".vantrel-part".
  EXPECT_EQ(part.RelativePath, "docs/.dup.txt.vantrel-part");
  TOutputTree::Publish(part);
  // Publishing picks the first free final name: dup.txt, (2) and (3) are taken, so it gets (4).
  EXPECT_EQ(part.RelativePath, "docs/dup (4).txt");
  TOutputFile partial = tree.CreatePart("docs/dup.txt");
  test::WriteFileBytes(dir.File("docs/dup.txt.partial"), {'k'});
  // With a suffix, the number goes before ".partial". "docs/dup.txt.partial" was written just
  // before, so the result is "dup.txt (2).partial" and the file already there keeps its byte.
  TOutputTree::Publish(partial, ".partial");
  EXPECT_EQ(partial.RelativePath, "docs/dup.txt (2).partial");
  EXPECT_EQ(test::ReadFileBytes(dir.File("docs/dup.txt.partial")), std::vector<uint8_t>{'k'});
  // Remove deletes only the file this TOutputFile made; the same-named files of others stay.
  TOutputTree::Remove(partial);
  EXPECT_FALSE(fs::exists(dir.File("docs/dup.txt (2).partial")));
  EXPECT_TRUE(fs::exists(dir.File("docs/dup.txt.partial")));
  EXPECT_TRUE(fs::exists(dir.File("docs/dup (4).txt")));
  // Part names are recognised also when numbered or shortened; nothing of this run counts as left over.
  for (const char* name : {".a.txt.vantrel-part", ".a (2).txt.vantrel-part", ".a~1234abcd.vantrel-part"})
    EXPECT_TRUE(IsPartName(name)) << name;
  for (const char* name : {"a.txt.vantrel-part", ".vantrel-part", ".a.txt", ".a.vantrel-part.txt"})
    EXPECT_FALSE(IsPartName(name)) << name;
  EXPECT_TRUE(tree.TakeLeftovers().empty());
  // After publishing, nothing remains under the part name, so Publish moves the part file rather
  // than copying it.
  EXPECT_FALSE(fs::exists(dir.File("docs/.dup.txt.vantrel-part")));
}

// Files held in a folder share its descriptor; a folder removed meanwhile is made again.
TEST(OutputTree, AFolderRemovedWhileItsFilesAreHeldIsMadeAgain) {
  test::TTempDir dir;
  TOutputTree tree(dir.Path());
  TOutputFile first = tree.CreatePart("sub/deeper/a.txt");
  TOutputFile second = tree.CreatePart("sub/deeper/b.txt");
  // Two files in one folder hold the same Folder value.
  EXPECT_EQ(first.Folder, second.Folder);
  // The folder is deleted from under the tree while the first two files still refer to it.
  fs::remove_all(dir.File("sub"));
  // The third part file still gets the same relative path, and once published it is found where a
  // fresh lookup of the path expects it.
  TOutputFile third = tree.CreatePart("sub/deeper/c.txt");
  EXPECT_EQ(third.RelativePath, "sub/deeper/.c.txt.vantrel-part");
  TOutputTree::Publish(third);
  EXPECT_TRUE(fs::is_regular_file(dir.File("sub/deeper/c.txt")));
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
  // Out of 300 tries, a create that meets the link at the wrong moment may throw TVantrelError.
  // That counts only as a failed try, as long as nothing lands outside.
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
  // At least one create must succeed, and the outside folder must stay empty, so no create
  // followed the link.
  EXPECT_TRUE(fs::is_empty(outside.Path()));
}

// Surrounding blanks and a leading '*' go, along with any blanks after it, and an inner tab
// becomes a space. Text that is not a number, like "(deleted)", is passed through unchanged; it is
// refused later, when a file is recovered.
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

// --- With the real icat on the emptied Recycle Bin volume ---

class RecoverFile : public RecycleImageTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, since Request, Out and the helpers below use what it provides.
    // Out names a folder "out" under Temp that does not exist yet.
    RecycleImageTest::SetUp();
    Request = RecycleTarget();
    Out = Temp.File("out");
  }
  // Finds the manifest item whose i_name matches and returns its `key` as text, with numbers
  // turned into decimal. A name that matches no item throws, so a wrong fixture name fails the
  // test loudly.
  std::string RItem(const std::string& iName, const std::string& key) {
    for (const auto& item : Manifest()["items"])
      if (item["i_name"] == iName)
        return item[key].is_number() ? std::to_string(item[key].get<int>()) : item[key].get<std::string>();
    throw std::runtime_error("no item " + iName);
  }
  // An entry with the size the scan lists for the content record `mft`.
  TFoundFile Sized(const std::string& path, int mft) {
    // Starts from the base Entry and takes the size of the item whose r_mft equals `mft`. If no
    // item matches, Entry's size stays; if several match, the last one wins.
    TFoundFile f = Entry(path, mft);
    for (const auto& item : Manifest()["items"])
      if (item.contains("r_mft") && item["r_mft"] == mft) f.SizeBytes = item["size"].get<int64_t>();
    return f;
  }
  TFoundFile Report() { return Sized("C:\\Users\\Bob\\Documents\\report.txt", std::stoi(RItem("$IREPORT.txt", "r_mft"))); }
  TRecoveredFile Recover(const TFoundFile& entry, const std::string& folder) {
    // A new reader for each call, so each call logs its own command line first.
    TTskReader reader(Request, Runner, LogTo());
    TOutputTree tree(folder);
    return RecoverFoundFile(reader, tree, entry, LogTo());
  }
  TRecoveryCounts RecoverAll(const std::vector<TFoundFile>& entries, const std::string& folder,
                             const std::function<void(size_t, size_t, const TFoundFile&)>& progress = {},
                             const std::function<bool()>& stop = {}) {
    // RecoverEntries gets a factory rather than a reader, so it can open a new reader when one
    // dies.
    return RecoverEntries([this] { return std::make_unique<TTskReader>(Request, Runner, LogTo()); },
                          entries, folder, LogTo(), progress, stop);
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  TScanTarget Request;
  test::TTempDir Temp;
  std::string Out;
};

TEST_F(RecoverFile, RecycleItemLandsBelowDriveFolder) {
  fs::create_directories(Out);
  // Out is created beforehand here. The drive letter of "C:\..." becomes a "C_" folder below it.
  const TRecoveredFile result = Recover(Report(), Out);
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.RelativePath, "C_/Users/Bob/Documents/report.txt");
  const std::string written = Out + "/C_/Users/Bob/Documents/report.txt";
  ASSERT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(test::Sha256OfFile(written), RItem("$IREPORT.txt", "r_sha256"));
  EXPECT_EQ(result.Sha256, RItem("$IREPORT.txt", "r_sha256"));
  EXPECT_EQ(result.BytesWritten, 6000u);
  // Exactly two lines: the reader's command line and the Recovering line. A successful recovery
  // logs nothing else.
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "> " + ReaderProgramPath() + " -f ntfs " + ImagePath());
  EXPECT_EQ(Log[1], "Recovering: C:\\Users\\Bob\\Documents\\report.txt");
}

TEST_F(RecoverFile, DotDotSegmentsStayInsideAndStarredInodePasses) {
  // Record 71 with a path that tries to climb two levels, and an inode with the '*' that
  // CleanInodeText removes.
  TFoundFile entry = Sized("../../escape.docx", 71);
  entry.Inode = "*71";
  // A trailing slash on the folder is accepted; the file lands at "_/_/escape.docx" inside it.
  Recover(entry, Out + "/");
  EXPECT_EQ(test::Sha256OfFile(Out + "/_/_/escape.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_FALSE(fs::exists(Temp.File("escape.docx")));
  EXPECT_FALSE(fs::exists(fs::path(Temp.Path()).parent_path() / "escape.docx"));
}

TEST_F(RecoverFile, Errors) {
  TScanTarget noScan;
  // A source of only blanks means no scan was run, and the reader's constructor refuses it.
  noScan.SourcePath = " \t";
  try {
    TTskReader reader(noScan, Runner, LogTo());
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "Nothing to recover: please run Scan first.");
  }
  // Each of these inodes is refused with its cleaned text in the message. "68;1" shows that
  // trailing non-digits are not accepted either.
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
  test::TTempDir noReader;
  try {
    // The fourth argument is the path of the reader program. A missing program gives an error
    // whose Cause is ENOENT.
    TTskReader reader(Request, Runner, [](const std::string&) {}, noReader.File("vantrel-reader"));
    FAIL();
  } catch (const TVantrelError& e) {
    EXPECT_EQ(e.Cause(), std::error_code(ENOENT, std::generic_category()));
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
  // The link takes the "C_" name, so the recovered file moves to "C_ (2)" rather than following
  // the link into `elsewhere`.
  fs::create_directory_symlink(elsewhere.Path(), Out + "/C_");
  EXPECT_EQ(Recover(Report(), Out).RelativePath, "C_ (2)/Users/Bob/Documents/report.txt");
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));

  const std::string target = elsewhere.File("victim.txt");
  test::WriteFileBytes(target, Bytes("keep me"));
  // A link sitting at the file's own name is treated as taken, and its target keeps its bytes.
  fs::create_symlink(target, Out + "/notes.docx");
  EXPECT_EQ(Recover(Sized("notes.docx", 71), Out).RelativePath, "notes (2).docx");
  EXPECT_EQ(test::ReadFileBytes(target), Bytes("keep me"));

  // The output folder itself may be reached through a link: the user chose it.
  const std::string linkedOut = Temp.File("linked-out");
  fs::create_directory_symlink(elsewhere.Path(), linkedOut);
  // The chosen output folder itself may be a link; the file lands in its target.
  Recover(Sized("Users/Bob/notes.docx", 71), linkedOut);
  EXPECT_TRUE(fs::is_regular_file(elsewhere.File("Users/Bob/notes.docx")));
}

TEST_F(RecoverFile, EntriesMiddleFailureCountedAndRunGoesOn) {
  TFoundFile bad = Entry("Users/Bob/bad.txt", 0);
  bad.Inode = "(deleted)";
  const std::vector<TFoundFile> entries = {Sized("Users/Bob/notes.docx", 71), bad, Sized("Users/Bob/lower.pdf", 78)};
  std::vector<size_t> progress;
  // The progress callback is called once for every entry, the failed one included, with total 3.
  // The output folder "new/deeper" does not exist yet and is created by the run.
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
      // The error line reads "RECOVER ERROR: <original path> -> <error>".
      EXPECT_EQ(line, "RECOVER ERROR: Users/Bob/bad.txt -> Invalid inode/meta value parsed: \"(deleted)\" "
                      "(path: Users/Bob/bad.txt)");
    }
  EXPECT_EQ(errors, 1);

  // The manifest records every file, the failed one too, with hashes that match what was written.
  EXPECT_EQ(counts.ManifestPath, Out + "/new/deeper/recovery-manifest.csv");
  const std::vector<uint8_t> manifest = test::ReadFileBytes(counts.ManifestPath);
  const std::string text(manifest.begin(), manifest.end());
  // Ten CSV columns. The failed row has an empty recovered path and zeros. Its result field is
  // quoted, with the quotes inside it doubled. These entries show condition Excellent and found_by
  // mft.
  EXPECT_EQ(text,
            "original_path,recovered_path,inode,listed_size,bytes_written,unreadable_bytes,sha256,condition,result,found_by\n"
            "Users/Bob/notes.docx,Users/Bob/notes.docx,71,300,300,0," +
                test::Sha256OfFile(Out + "/new/deeper/Users/Bob/notes.docx") +
                ",Excellent,OK,mft\n"
                "Users/Bob/bad.txt,,(deleted),0,0,0,,Excellent,\"FAILED: Invalid inode/meta value parsed: \"\"(deleted)\"\" "
                "(path: Users/Bob/bad.txt)\",mft\n"
                "Users/Bob/lower.pdf,Users/Bob/lower.pdf,78,2048,2048,0," +
                test::Sha256OfFile(Out + "/new/deeper/Users/Bob/lower.pdf") + ",Excellent,OK,mft\n");
}

TEST_F(RecoverFile, SecondRunIntoTheSameFolderAddsCopiesAndTwoSamePathResultsBothArrive) {
  const std::vector<TFoundFile> entries = {Sized("docs/dup.txt", 71), Sized("docs/dup.txt", 78)};
  // First run: record 71 takes "docs/dup.txt" and record 78 takes "docs/dup (2).txt".
  EXPECT_EQ(RecoverAll(entries, Out).OK, 2);
  const auto firstRun = test::TreeHashes(Out);
  // Second run: the earlier files stay, the new copies go to (3) and (4), and the manifest becomes
  // "recovery-manifest (2).csv".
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
  // One hundred entries, all of record 71, each under its own name.
  for (int i = 0; i < 100; ++i) entries.push_back(Sized(fmt::format("f{:03}.docx", i), 71));
  const TRecoveryCounts counts = RecoverAll(entries, Out, [&](size_t index, size_t, const TFoundFile&) {
    if (index == 1) Runner.Stop();  // kills the reader child of this run, as a crash would end it
  });
  // Exactly one file is lost to the killed reader. The first and last files both carry the right
  // hash, so the replacement reader served the rest.
  EXPECT_EQ(counts.OK, 99);
  EXPECT_EQ(counts.Failed, 1);
  EXPECT_EQ(test::Sha256OfFile(Out + "/f000.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  EXPECT_EQ(test::Sha256OfFile(Out + "/f099.docx"), RItem("$I1A2B3C.docx", "r_sha256"));
  int told = 0;
  for (const std::string& line : Log)
    if (line.rfind("RECOVER ERROR: ", 0) == 0) {
      ++told;
      // The error names the signal, so the loss is told apart from other failures.
      EXPECT_NE(line.find(" -> The file reader was ended by signal SIGKILL (Killed) "), std::string::npos) << line;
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

TEST_F(RecoverFile, AnOutputFolderThatCannotBeMadeIsToldOnceAndNothingIsAttempted) {
  // A plain file stands where a folder is needed, so creating "plain-file/out" fails with ENOTDIR.
  const std::string blocker = Temp.File("plain-file");
  test::WriteFileBytes(blocker, Bytes("x"));
  const std::vector<TFoundFile> entries = {Sized("a.docx", 71), Sized("d/b.docx", 71)};
  const TRecoveryCounts counts = RecoverAll(entries, blocker + "/out");
  EXPECT_EQ(counts.OK, 0);
  EXPECT_EQ(counts.Failed, 0);
  EXPECT_EQ(counts.NotAttempted, 2);
  // The output error is the whole outcome: no file is read, no manifest is made, the log holds one
  // ERROR line, and the blocking file keeps its byte.
  EXPECT_EQ(counts.OutputError, "The output folder " + blocker + "/out cannot be created: Not a directory");
  EXPECT_TRUE(RecoveryFailed(counts));
  EXPECT_EQ(RecoverySummaryText(counts), "Recovery failed.\n" + counts.OutputError);
  EXPECT_EQ(counts.ManifestPath, "");
  EXPECT_EQ(Log, std::vector<std::string>{"ERROR: " + counts.OutputError});
  EXPECT_EQ(test::ReadFileBytes(blocker), Bytes("x"));
}

// --- Checks of what came back, with a reader that hands over chosen bytes ---

class TScriptedReader : public TRecoveryReader {
 public:
  std::string Bytes;
  std::string FailWith;  // thrown after Bytes were handed over
  TReadReport Report;
  std::function<void()> BeforeFailing;
  // Hands over all of Bytes in one sink call, then runs BeforeFailing if set, then throws FailWith
  // if it is not empty, and otherwise returns Report.
  TReadReport ReadFile(const std::string&, const TByteSink& sink) override {
    sink(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    if (BeforeFailing) BeforeFailing();
    if (!FailWith.empty()) throw TVantrelError(FailWith);
    return Report;
  }
};

// A reader that answers each inode from its own script.
class TTableReader : public TRecoveryReader {
 public:
  struct TScript {
    std::string Bytes;
    TReadReport Report;
    std::string FailWith;
  };
  // Keyed by inode. A script that is missing makes at() throw std::out_of_range.
  std::map<std::string, TScript> Scripts;
  // Every inode asked for, in order and across all runs, so tests can check which files were never
  // read.
  std::vector<std::string> Asked;
  TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override {
    Asked.push_back(inode);
    const TScript& script = Scripts.at(inode);
    sink(reinterpret_cast<const uint8_t*>(script.Bytes.data()), script.Bytes.size());
    if (!script.FailWith.empty()) throw TVantrelError(script.FailWith);
    return script.Report;
  }
};

// A run over a table of entries read by one shared TTableReader.
struct TTableRun {
  test::TTempDir Dir;
  std::vector<std::string> Log;
  std::shared_ptr<TTableReader> Reader = std::make_shared<TTableReader>();
  std::vector<TFoundFile> Entries;

  // Inodes run from 64 by position: the fourth entry added gets 67. A size of -1 means the listed
  // size is the length of the script's bytes.
  void Add(const std::string& path, const std::string& condition, TTableReader::TScript script, int64_t size = -1) {
    TFoundFile entry;
    entry.Inode = std::to_string(64 + Entries.size());
    entry.FullPath = path;
    entry.DamageText = condition;
    entry.SizeBytes = size >= 0 ? size : static_cast<int64_t>(script.Bytes.size());
    Reader->Scripts[entry.Inode] = std::move(script);
    Entries.push_back(entry);
  }
  TRecoveryCounts Run(const std::string& folder, bool includeOverwritten = false,
                      const std::function<bool()>& stop = {}) {
    // The reader is shared: the run owns a handle that forwards to it.
    struct TForward : TRecoveryReader {
      std::shared_ptr<TTableReader> Target;
      TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override {
        return Target->ReadFile(inode, sink);
      }
    };
    return RecoverEntries(
        [this] {
          auto forward = std::make_unique<TForward>();
          forward->Target = Reader;
          return forward;
        },
        Entries, folder, [this](const std::string& line) { Log.push_back(line); }, {}, stop, includeOverwritten);
  }
  // The result column of each manifest line (the last but one, before found_by), by original path as
  // written.
  std::map<std::string, std::string> Results(const std::string& manifest) const {
    // Skips the header. Each row loses its last field (found_by), then the first field becomes the
    // key and the new last field the value. Keys keep their CSV quoting as written.
    std::map<std::string, std::string> results;
    std::ifstream in(manifest);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const std::string row = line.substr(0, line.rfind(','));
      results[row.substr(0, row.find(','))] = row.substr(row.rfind(',') + 1);
    }
    return results;
  }
};

TEST(RecoveryResults, EachFileGetsTheResultItsContentEarns) {
  TTableRun run;
  const std::string zeros(4096, '\0');
  // Inodes 64 to 76 in this order. A condition saying data is reused marks a file damaged, as do
  // unreadable bytes. A read where every byte was unreadable fails the file.
  run.Add("ok.bin", "Excellent", {"abc", {}, ""});
  run.Add("reused.bin", "Good, 3% reused", {"abc", {}, ""});
  run.Add("poor.bin", "Poor, 80% reused", {"abc", {}, ""});
  run.Add("unreadable.bin", "Excellent", {std::string("ab\0", 3), {.UnreadableBytes = 1}, ""});
  run.Add("gone.bin", "Excellent", {std::string(3, '\0'), {.UnreadableBytes = 3}, ""});  // the device went away
  // With no block list, content of only zeros counts as no data and is not written. A single 'x'
  // after them makes "kept.bin" an ordinary OK file.
  run.Add("zeros.bin", "Unknown", {zeros, {.NoBlockList = true}, ""});
  run.Add("kept.bin", "Unknown", {zeros + "x", {.NoBlockList = true}, ""});  // content that is not filler
  run.Add("empty.bin", "Empty", {"", {.NoBlockList = true}, ""});
  run.Add("over.bin", "Overwritten", {"abc", {}, ""});
  run.Add("over-sampled.bin", "Overwritten sampled", {"abc", {}, ""});
  run.Add("bad.bin", "Excellent", {"", {}, "Cannot read block 7"});
  run.Add("a\nb.txt", "Excellent", {"1", {}, ""});
  run.Add("a\\x0ab.txt", "Excellent", {"2", {}, ""});  // one name with a backslash, not a folder
  const TRecoveryCounts counts = run.Run(run.Dir.Path());
  // Traced: OK 8 is ok, reused, poor, unreadable, kept, empty and the two odd names; 3 of those
  // are damaged. Overwritten 2 is over and over-sampled. No data 1 is zeros. Failed 2 is gone and
  // bad.
  EXPECT_EQ(counts.OK, 8);
  EXPECT_EQ(counts.Damaged, 3);
  EXPECT_EQ(counts.Overwritten, 2);
  EXPECT_EQ(counts.NoData, 1);
  EXPECT_EQ(counts.Failed, 2);
  EXPECT_TRUE(RecoveryFailed(counts));
  EXPECT_EQ(RecoverySummaryText(counts),
            "Recovery finished.\nRecovered: 8 (3 of them damaged); not written: 2 overwritten, 1 with no data left; "
            "failed: 2\n1 file: No byte of it could be read from the source\n1 file: Cannot read block 7");
  // Overwritten files are not even read.
  EXPECT_EQ(std::count(run.Reader->Asked.begin(), run.Reader->Asked.end(), run.Entries[8].Inode), 0);

  const std::map<std::string, std::string> results = run.Results(counts.ManifestPath);
  // The newline name is written as the quoted text "a\x0ab.txt". The real backslash name has its
  // backslash doubled, so the two rows stay distinct. On disk they are "a_b.txt" and "a_x0ab.txt".
  const std::map<std::string, std::string> wanted = {
      {"ok.bin", "OK"},           {"reused.bin", "DAMAGED"},
      {"poor.bin", "DAMAGED"},    {"unreadable.bin", "DAMAGED"},
      {"gone.bin", "FAILED: No byte of it could be read from the source"},
      {"zeros.bin", "NO DATA"},   {"kept.bin", "OK"},
      {"empty.bin", "OK"},        {"over.bin", "NO DATA"},
      {"over-sampled.bin", "NO DATA"},
      {"bad.bin", "FAILED: Cannot read block 7"},
      {"\"a\\x0ab.txt\"", "OK"}, {"\"a\\\\x0ab.txt\"", "OK"},
  };
  EXPECT_EQ(results, wanted);
  std::set<std::string> written;
  for (const auto& item : fs::directory_iterator(run.Dir.Path())) written.insert(item.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"ok.bin", "reused.bin", "poor.bin", "unreadable.bin", "kept.bin",
                                            "empty.bin", "a_b.txt", "a_x0ab.txt", "recovery-manifest.csv"}));
  std::ifstream manifest(counts.ManifestPath);
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.starts_with("unreadable.bin,")) {
      // Original path, recovered path, inode 67, listed size 3, bytes written 3, unreadable bytes
      // 1.
      EXPECT_EQ(line.substr(0, 38), "unreadable.bin,unreadable.bin,67,3,3,1") << line;
    }
  }

  // Asked for, overwritten files are written, and count as damaged.
  test::TTempDir again;
  // With overwritten files included, both are read and written: OK is 8 + 2 = 10 and damaged is 3
  // + 2 = 5.
  const TRecoveryCounts included = run.Run(again.Path(), true);
  EXPECT_EQ(included.OK, 10);
  EXPECT_EQ(included.Damaged, 5);
  EXPECT_EQ(included.Overwritten, 0);
  EXPECT_EQ(run.Results(included.ManifestPath).at("over.bin"), "DAMAGED");
  EXPECT_TRUE(fs::exists(again.File("over.bin")));
}

// The summary says why files failed, one line per reason with the most frequent first: reasons
// that differ only in numbers are one, where each partial copy was kept is no part of it, and past
// five reasons the rest are counted.
TEST(RecoveryResults, FailuresAreGroupedByReason) {
  struct TFailure {
    std::string Error;
    std::string KeptAs;
  };
  // Traced: the three offset errors are one reason and the two "Recovered … of … bytes" errors
  // another, since the kept-as part is dropped. The two exit-code errors are the same text word
  // for word. An empty error reads "no reason given". The three inode addresses are three reasons.
  // That makes seven reasons: five lines are shown, and the last two reasons, one file each, are
  // counted as 2 more files.
  const TFailure failures[] = {
      {"Recovered 10 of 4096 bytes; kept as a.bin.partial", "a.bin.partial"},
      {"Error reading image at offset 512", ""},
      {"Error reading image at offset 77824", ""},
      {"Recovered 700 of 9000 bytes; kept as b.bin.partial", "b.bin.partial"},
      {"Error reading image at offset 1024", ""},
      {"The file reader ended (exit code 3)", ""},
      {"The file reader ended (exit code 3)", ""},
      {"", ""},
      {"Invalid inode address: x", ""},
      {"Invalid inode address: y", ""},
      {"Invalid inode address: z", ""},
  };
  TRecoveryCounts counts;
  for (const TFailure& f : failures) {
    TRecoveredFile file;
    file.Result = TRecoveryResult::Failed;
    file.Error = f.Error;
    file.RelativePath = f.KeptAs;
    AddFailureReason(counts, file);
    ++counts.Failed;
  }
  // Larger counts come first. Equal counts keep the order the reasons were first seen: "Recovered"
  // before "exit code", and "no reason" before "x".
  EXPECT_EQ(RecoverySummaryText(counts),
            "Recovery failed: no file was recovered.\nRecovered: 0 (0 of them damaged); not written: 0 overwritten; "
            "failed: 11\n"
            "3 files: Error reading image at offset …\n"
            "2 files: Recovered … of … bytes\n"
            "2 files: The file reader ended (exit code 3)\n"
            "1 file: no reason given\n"
            "1 file: Invalid inode address: x\n"
            "2 more files for other reasons (the recovery manifest names each)");
  // Once any file is recovered, the headline becomes "Recovery finished." even with failures.
  counts.OK = 1;
  EXPECT_EQ(RecoverySummaryText(counts).rfind("Recovery finished.\nRecovered: 1 ", 0), 0u);
}

TEST(RecoveryResults, StopWhileAFileIsReadEndsTheRunWithThatFileStoppedNotFailed) {
  TTableRun run;
  bool stop = false;
  run.Add("a.bin", "Excellent", {"abc", {}, ""});
  run.Add("b.bin", "Excellent", {"abc", {}, ""});
  run.Add("c.bin", "Excellent", {"abc", {}, ""});
  // Stop kills the reader child: the file in hand ends with the reader's failure.
  struct TStoppingReader : TRecoveryReader {
    bool* Stop;
    TReadReport ReadFile(const std::string&, const TByteSink& sink) override {
      // Hands over two bytes, sets stop and then fails, as a reader child killed by Stop would.
      sink(reinterpret_cast<const uint8_t*>("ab"), 2);
      *Stop = true;
      throw TVantrelError("The file reader ended while reading 64 (ended by signal: Killed)");
    }
  };
  const TRecoveryCounts counts = RecoverEntries(
      [&] {
        auto reader = std::make_unique<TStoppingReader>();
        reader->Stop = &stop;
        return reader;
      },
      run.Entries, run.Dir.Path(), [&](const std::string& line) { run.Log.push_back(line); }, {},
      [&] { return stop; });
  // The file in hand is stopped rather than failed. It is counted with the two never started as
  // not attempted, logs no RECOVER ERROR, and keeps no bytes: only the manifest is left.
  EXPECT_TRUE(counts.Stopped);
  EXPECT_EQ(counts.OK, 0);
  EXPECT_EQ(counts.Failed, 0);
  EXPECT_EQ(counts.NotAttempted, 3);
  EXPECT_FALSE(RecoveryFailed(counts));
  EXPECT_EQ(RecoverySummaryText(counts),
            "Recovery stopped.\nRecovered: 0 (0 of them damaged); not written: 0 overwritten; failed: 0; "
            "not recovered (stopped): 3");
  for (const std::string& line : run.Log) EXPECT_FALSE(line.starts_with("RECOVER ERROR: ")) << line;
  EXPECT_EQ(run.Results(counts.ManifestPath), (std::map<std::string, std::string>{{"a.bin", "STOPPED"}}));
  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(run.Dir.Path())) left.insert(item.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"recovery-manifest.csv"});
}

TEST(RecoveredFileChecks, ShortOrFailedReadsAreKeptAsPartialAndTheTimeIsSet) {
  test::TTempDir dir;
  TOutputTree tree(dir.Path());
  TScriptedReader reader;
  TFoundFile entry;
  entry.Inode = "64";
  entry.FullPath = "photos/a.jpg";
  entry.SizeBytes = 10;
  // An NTFS time: every 100 ns tick reaches the recovered file.
  ASSERT_TRUE(FileTimeToDateTime(116444736000000000ull + 1689326813ull * 10000000ull + 1234567, entry.ModDateUtc));
  entry.HasModDate = true;
  auto log = [](const std::string&) {};
  struct stat info {};

  reader.Bytes = "0123456789";
  TRecoveredFile ok = RecoverFoundFile(reader, tree, entry, log);
  EXPECT_EQ(ok.Error, "");
  ASSERT_EQ(stat(dir.File("photos/a.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1689326813);  // 2023-07-14 09:26:53 UTC
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456700);

  reader.Bytes = "0123";
  // Four bytes of ten is a short read: the file fails, and its bytes are kept as
  // "photos/a.jpg.partial" with the same time.
  TRecoveredFile shortRead = RecoverFoundFile(reader, tree, entry, log);
  EXPECT_EQ(shortRead.Result, TRecoveryResult::Failed);
  EXPECT_EQ(shortRead.Error, "Recovered 4 of 10 bytes; kept as photos/a.jpg.partial");
  EXPECT_EQ(test::ReadFileBytes(dir.File("photos/a.jpg.partial")), (std::vector<uint8_t>{'0', '1', '2', '3'}));
  ASSERT_EQ(stat(dir.File("photos/a.jpg.partial").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1689326813);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456700);

  reader.Bytes = "01";
  reader.FailWith = "Cannot read block 7";
  // The read fails after two bytes. "a.jpg.partial" is taken, so the number goes before the
  // suffix.
  EXPECT_EQ(RecoverFoundFile(reader, tree, entry, log).Error, "Cannot read block 7; kept as photos/a.jpg (2).partial");

  // Nothing came back: the empty file made for it goes again, and nothing else does.
  reader.Bytes = "";
  // With no byte read, the call throws.
  EXPECT_THROW(RecoverFoundFile(reader, tree, entry, log), TVantrelError);
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir.File("photos"))) names.insert(item.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "a.jpg.partial", "a.jpg (2).partial"}));
}

// A recovery killed in the middle of a file (as by SIGKILL or a power cut) leaves only the part file;
// the next run into the folder names it and leaves it, and the file gets its own name.
TEST(RecoveredFileChecks, AKilledRunLeavesNothingUnderAFinalNameAndTheNextRunNamesItsLeftover) {
  test::TTempDir dir;
  // The child writes a byte to this pipe once its bytes are handed over, so the parent kills it
  // only mid-file.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string content(3 << 20, 'k');  // several writes' worth: some of it reaches the disk
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    TScriptedReader reader;
    reader.Bytes = content;
    reader.BeforeFailing = [&] {
      (void)!write(ready[1], "r", 1);
      // The child waits here forever, so RecoverFoundFile never returns and SIGKILL ends it in the
      // middle of the file.
      for (;;) pause();
    };
    TOutputTree tree(dir.Path());
    TFoundFile entry;
    entry.Inode = "64";
    entry.FullPath = "big/file5.bin";
    entry.SizeBytes = static_cast<int64_t>(content.size());
    RecoverFoundFile(reader, tree, entry, [](const std::string&) {});
    // _exit skips the exit handlers of the process the child was forked from.
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::map<std::string, uintmax_t> left;
  for (const auto& item : fs::directory_iterator(dir.File("big")))
    left[item.path().filename().string()] = item.file_size();
  // Only the part file remains, and it is not empty.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, ".file5.bin.vantrel-part");
  EXPECT_GT(left.begin()->second, 0u);

  TTableRun run;
  run.Add("big/file5.bin", "Excellent", {content, {}, ""});
  // The new run writes the file under its final name, leaves the leftover part file in place, and
  // logs it exactly once with kLeftoverLogPrefix.
  const TRecoveryCounts counts = run.Run(dir.Path());
  EXPECT_EQ(counts.OK, 1);
  EXPECT_EQ(test::ReadFileBytes(dir.File("big/file5.bin")).size(), content.size());
  EXPECT_TRUE(fs::exists(dir.File("big/.file5.bin.vantrel-part")));
  EXPECT_EQ(std::count(run.Log.begin(), run.Log.end(),
                       std::string(kLeftoverLogPrefix) + "big/.file5.bin.vantrel-part"),
            1);
}

// A small tmpfs mounted for a test (which needs root); unmounted again by the destructor.
class TSmallMount {
 public:
  TSmallMount(const std::string& dir, unsigned long flags, const char* options) : FDir(dir) {
    fs::create_directories(dir);
    // Mounts only for root and only when mount succeeds. Otherwise Mounted() is false and the
    // caller skips.
    FMounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
  }
  ~TSmallMount() {
    // MNT_DETACH unmounts even while something still holds a file there.
    if (FMounted) umount2(FDir.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }

 private:
  std::string FDir;
  bool FMounted = false;
};

TEST(RecoveryOutput, AReadOnlyOutputFolderIsToldOnceAndNothingIsAttempted) {
  test::TTempDir dir;
  TSmallMount readOnly(dir.File("ro"), MS_RDONLY, "size=1m");
  if (!readOnly.Mounted()) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  TTableRun run;
  for (const char* name : {"a.bin", "d/b.bin", "d/e/c.bin"}) run.Add(name, "Excellent", {"abc", {}, ""});
  // A folder that exists and one that would have to be created on the read-only mount both report
  // read-only.
  for (const std::string& folder : {dir.File("ro"), dir.File("ro/new")}) {  // there already, or to be made
    run.Log.clear();
    const TRecoveryCounts counts = run.Run(folder);
    EXPECT_EQ(counts.OutputError, "The output folder " + folder + " is read-only.");
    EXPECT_EQ(counts.NotAttempted, 3);
    EXPECT_EQ(counts.Failed, 0);
    EXPECT_TRUE(RecoveryFailed(counts));
    EXPECT_EQ(run.Log, std::vector<std::string>{"ERROR: " + counts.OutputError});
  }
  // No file was read for either folder.
  EXPECT_TRUE(run.Reader->Asked.empty());
}

TEST(RecoveryOutput, OnAFullDiskTheManifestKeepsWholeLinesAndSaysItIsIncomplete) {
  test::TTempDir dir;
  TSmallMount full(dir.File("full"), 0, "size=64k");
  if (!full.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TTableRun run;
  // Sixteen pages hold the manifest's first page and fifteen files; the rest, and the manifest's
  // later lines, find the disk full.
  for (int i = 0; i < 60; ++i)
    run.Add(fmt::format("{:03}-{}.bin", i, std::string(200, 'n')), "Excellent", {std::string(3000, 'd'), {}, ""});
  const TRecoveryCounts counts = run.Run(dir.File("full"));
  EXPECT_GT(counts.OK, 0);
  EXPECT_GT(counts.Failed, 0);
  EXPECT_EQ(counts.ManifestError, ErrnoText(ENOSPC));
  EXPECT_TRUE(RecoveryFailed(counts));
  EXPECT_NE(RecoverySummaryText(counts).find("\nThe recovery manifest could not be completed: " + ErrnoText(ENOSPC)),
            std::string::npos);
  const std::vector<uint8_t> bytes = test::ReadFileBytes(counts.ManifestPath);
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  size_t lines = 0;
  for (size_t start = 0; start < text.size(); ++lines) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // Nine commas mean ten whole columns: a line cut off by the full disk would have fewer. The
    // names hold no comma.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
    start = end + 1;
  }
  EXPECT_GT(lines, 1u);
  // More than the header, fewer than the header plus all 60 rows.
  EXPECT_LT(lines, 61u);
}

// A written file holds no descriptor, and the files of a folder share one: a run of many files into
// many folders, and into few, keeps within a small limit of open files.
TEST(RecoveryOutput, ManyFilesKeepWithinASmallLimitOfOpenFiles) {
  TTableRun run;
  for (int i = 0; i < 600; ++i) {
    // Even i gives one file in each of 300 folders "many/000" to "many/299". Odd i gives i % 3, so
    // files go to "few/0", "few/1" and "few/2".
    const std::string folder = i % 2 == 0 ? fmt::format("many/{:03}", i / 2) : fmt::format("few/{}", i % 3);
    run.Add(fmt::format("{}/f{:03}.bin", folder, i), "Excellent", {fmt::format("content {}", i), {}, ""});
  }
  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Allows 64 open files for the run, far fewer than the 303 folders.
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const TRecoveryCounts counts = run.Run(run.Dir.Path());
  // The old limit is put back before any check, so a failed check leaves the process as it was.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(counts.OK, 600);
  EXPECT_EQ(counts.Failed, 0);
  std::map<std::string, std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(run.Dir.Path()))
    if (item.is_regular_file()) {
      const std::vector<uint8_t> bytes = test::ReadFileBytes(item.path().string());
      found[fs::relative(item.path(), run.Dir.Path()).string()] = std::string(bytes.begin(), bytes.end());
    }
  // 601 files: the 600 recovered plus the manifest, which has a header and one line per file.
  EXPECT_EQ(found.size(), 601u);
  EXPECT_EQ(found["many/000/f000.bin"], "content 0");
  EXPECT_EQ(found["many/299/f598.bin"], "content 598");
  EXPECT_EQ(found["few/1/f001.bin"], "content 1");
  EXPECT_EQ(found["few/2/f599.bin"], "content 599");
  EXPECT_EQ(std::count(found["recovery-manifest.csv"].begin(), found["recovery-manifest.csv"].end(), '\n'), 601);
}

// A folder served through FUSE (tests/fixtures/recovery/fsync_eio.py) whose files take every write
// and fail every fsync with EIO, noting each rename and fsync in `log`; unmounted again by the
// destructor.
class TFsyncFailingFolder {
 public:
  TFsyncFailingFolder(const std::string& dir, const std::string& log) : FDir(dir) {
    fs::create_directories(dir);
    // Without root, /dev/fuse or the fusepy module, no child is started and Mounted() stays false.
    if (geteuid() != 0 || access("/dev/fuse", F_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      execl("/usr/bin/python3", "python3", test::FixtureSourcePath("recovery/fsync_eio.py").c_str(), dir.c_str(),
            log.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails.
      _exit(127);
    }
    struct stat parent {}, mounted {};
    stat(fs::path(dir).parent_path().c_str(), &parent);
    // Waits up to 100 × 100 ms. The folder counts as mounted once its device differs from its
    // parent's.
    for (int i = 0; i < 100 && !FMounted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      FMounted = stat(dir.c_str(), &mounted) == 0 && mounted.st_dev != parent.st_dev;
    }
  }
  ~TFsyncFailingFolder() {
    // Unmounts first, then ends the FUSE process and waits for it, so no child is left behind.
    if (FMounted) umount2(FDir.c_str(), MNT_DETACH);
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Mounted() const { return FMounted; }

 private:
  std::string FDir;
  pid_t FPid = -1;
  bool FMounted = false;
};

// A file is given its name only once its bytes are on the disk: where the disk cannot keep them,
// the file fails and no name of it is left, alone or in a run.
TEST(RecoveryOutput, AFileWhoseBytesCannotReachTheDiskIsNeverNamed) {
  test::TTempDir dir;
  TFsyncFailingFolder failing(dir.File("out"), dir.File("fs.log"));
  if (!failing.Mounted()) GTEST_SKIP() << "needs root, /dev/fuse and python3-fusepy";
  const auto names = [&](const std::string& folder) {
    std::set<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) found.insert(item.path().filename().string());
    return found;
  };

  TOutputTree tree(dir.File("out"));
  TScriptedReader reader;
  reader.Bytes = std::string(3 << 20, 'k');
  TFoundFile entry;
  entry.Inode = "64";
  entry.FullPath = "big/file.bin";
  entry.SizeBytes = static_cast<int64_t>(reader.Bytes.size());
  try {
    RecoverFoundFile(reader, tree, entry, [](const std::string&) {});
    ADD_FAILURE() << "a file the disk could not keep was recovered";
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write big/file.bin to the disk: " + ErrnoText(EIO));
  }
  // Neither the part file nor a final name remains.
  EXPECT_EQ(names(dir.File("out/big")), std::set<std::string>{});

  TTableRun run;
  run.Add("a.bin", "Excellent", {"abc", {}, ""});
  run.Add("d/b.bin", "Excellent", {std::string(5000, 'b'), {}, ""});
  const TRecoveryCounts counts = run.Run(dir.File("out/run"));
  EXPECT_EQ(counts.OK, 0);
  EXPECT_EQ(counts.Failed, 2);
  EXPECT_EQ(run.Results(counts.ManifestPath),
            (std::map<std::string, std::string>{{"a.bin", "FAILED: Cannot write a.bin to the disk: " + ErrnoText(EIO)},
                                                {"d/b.bin", "FAILED: Cannot write d/b.bin to the disk: " + ErrnoText(EIO)}}));
  // The run still makes folder "d" and its manifest, but "d" is left empty.
  EXPECT_EQ(names(dir.File("out/run")), (std::set<std::string>{"d", "recovery-manifest.csv"}));
  EXPECT_EQ(names(dir.File("out/run/d")), std::set<std::string>{});
  // Not even for a moment: the files were asked to reach the disk, and never renamed.
  const std::vector<uint8_t> bytes = test::ReadFileBytes(dir.File("fs.log"));
  const std::string log(bytes.begin(), bytes.end());
  // The FUSE log shows the part file was fsynced, and that no rename was ever tried.
  EXPECT_NE(log.find("fsync /big/.file.bin.vantrel-part\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("rename "), std::string::npos) << log;
}

}  // namespace
}  // namespace vantrel
