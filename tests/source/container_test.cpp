// Images wrapped in every container kind by the real tools (make_containers.sh) must read, scan and
// recover exactly as their raw originals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "common/test_support.h"
#include "driver/scan_driver.h"
#include "e2e/cli_runner.h"
#include "scan/main_thread_queue.h"
#include "scan/masks.h"
#include "scan/partition_list.h"
#include "scan/scan_source.h"
#include "source/container.h"
#include "source/split_raw_reader.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::TTempDir;

// Joins the folder given at build time by VANTREL_CONTAINER_DIR with a file name, so
// "ntfs_main.E01" becomes that folder plus "/ntfs_main.E01".
std::string ContainerPath(const std::string& name) { return std::string(VANTREL_CONTAINER_DIR) + "/" + name; }

// True when stat succeeds, whatever kind of entry the path is; used to skip containers the make
// script did not produce.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// EWF, VMDK, and VHD with VHDX each depend on an optional library macro, VHD and VHDX sharing one.
// Every other kind, qcow and split raw among them, reports true.
bool BuiltWith(TContainerKind kind) {
  switch (kind) {
    case ckEwf:
#ifdef VANTREL_HAVE_LIBEWF
      return true;
#else
      return false;
#endif
    case ckVmdk:
#ifdef VANTREL_HAVE_LIBVMDK
      return true;
#else
      return false;
#endif
    case ckVhd:
    case ckVhdx:
#ifdef VANTREL_HAVE_LIBVHDI
      return true;
#else
      return false;
#endif
    default:
      return true;
  }
}

// One container form of a fixture: the suffix added to the raw name, the kind detection must
// report, and the image switch the tools receive. The switch keeps its leading space so it can be
// searched for inside a whole command line.
struct TWrap {
  const char* Suffix;
  TContainerKind Kind;
  const char* Switch;
};
// Seven forms. Both qcow2 files expect ckQcow, and VHDX expects the same " -i vhd" switch as VHD,
// so kinds and switches do not pair one to one.
const TWrap kWraps[] = {{".E01", ckEwf, " -i ewf"},        {".vmdk", ckVmdk, " -i vmdk"},
                        {".qcow2", ckQcow, " -i qcow"},     {".z.qcow2", ckQcow, " -i qcow"},
                        {".vhd", ckVhd, " -i vhd"},
                        {".vhdx", ckVhdx, " -i vhd"},       {".split.001", ckSplitRaw, " -i raw"}};

// File is the wrapped copy in the container folder; RawFile is the original ".img" among the
// fixtures.
struct TContainerCase {
  std::string Raw;  // "ntfs_main", "fat32_main", "mbr_disk"
  TWrap Wrap;
  std::string File() const { return ContainerPath(Raw + Wrap.Suffix); }
  std::string RawFile() const { return FixturePath(Raw + ".img"); }
};

// gtest prints a failing parameter with this, for example "ntfs_main.vmdk", instead of dumping its
// bytes.
void PrintTo(const TContainerCase& c, std::ostream* out) { *out << c.Raw << c.Wrap.Suffix; }

// The cross product of three raws and seven forms gives 21 cases, grouped by raw.
std::vector<TContainerCase> AllCases() {
  std::vector<TContainerCase> cases;
  for (const char* raw : {"ntfs_main", "fat32_main", "mbr_disk"})
    for (const TWrap& wrap : kWraps) cases.push_back({raw, wrap});
  return cases;
}

// gtest takes only letters, digits and underscores in parameter names, so every other character
// becomes an underscore. "ntfs_main.z.qcow2" becomes "ntfs_main_z_qcow2", which stays distinct
// from "ntfs_main_qcow2".
std::string CaseName(const ::testing::TestParamInfo<TContainerCase>& info) {
  std::string name = info.param.Raw + info.param.Wrap.Suffix;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

class ContainerCase : public ::testing::TestWithParam<TContainerCase> {
 protected:
  // A missing reader is checked before a missing file so the skip names the real cause. GTEST_SKIP
  // here keeps the test body from running.
  void SetUp() override {
    if (!BuiltWith(GetParam().Wrap.Kind)) GTEST_SKIP() << "this build has no reader for " << GetParam().Wrap.Suffix;
    if (!Exists(GetParam().File())) GTEST_SKIP() << GetParam().File() << " was not made (tool missing)";
  }
};

TEST_P(ContainerCase, ReadsTheRawOriginalByteForByte) {
  const std::vector<uint8_t> raw = test::ReadFileBytes(GetParam().RawFile());
  // The kind is never passed in; detection goes by the file alone, and the next two checks catch a
  // wrong guess.
  auto source = OpenScanSource(GetParam().File());
  EXPECT_EQ(source->Container(), GetParam().Wrap.Kind);
  // The word after " -i " comes from the detected kind, so a VHDX must yield "vhd" here.
  EXPECT_EQ(" -i " + ContainerTypeWord(source->Container()), GetParam().Wrap.Switch);
  // Only the EWF and split raw fixtures are made of several files. For every form, the first
  // segment is the file that was opened.
  if (GetParam().Wrap.Kind == ckEwf || GetParam().Wrap.Kind == ckSplitRaw) {
    EXPECT_GE(source->Segments().size(), 2u);
  }
  EXPECT_EQ(source->Segments().front(), GetParam().File());
  // A VHD's size follows its disk geometry and may round up; the rest reads as zeros.
  ASSERT_GE(source->Size(), raw.size());
  EXPECT_EQ(source->MediaSize(), source->Size());
  // Odd-sized reads straddle every chunk, grain, block and segment boundary.
  std::vector<uint8_t> chunk(65537);
  // Each pass asks for 65537 bytes at the next offset, and only the last read may come back
  // shorter. For a 23068672-byte source, 351 full reads end at 23003487, and the last returns
  // 65185 bytes.
  for (uint64_t at = 0; at < source->Size(); at += chunk.size()) {
    const int64_t n = source->ReadSomeAt(at, chunk.data(), chunk.size());
    ASSERT_EQ(n, static_cast<int64_t>(std::min<uint64_t>(chunk.size(), source->Size() - at))) << "at " << at;
    for (int64_t i = 0; i < n; ++i) {
      // Bytes past the end of the raw original must read as zero.
      const uint8_t expected = at + i < raw.size() ? raw[at + i] : 0;
      ASSERT_EQ(chunk[i], expected) << "byte " << at + i;
    }
  }
  // A read starting exactly at the end returns 0, not an error.
  EXPECT_EQ(source->ReadSomeAt(source->Size(), chunk.data(), 1), 0);
}

// Scans like the window does, then recovers every listed file with the scan's switches.
struct TScanAndRecover {
  // One formatted line per found file, in scan order.
  std::vector<std::string> Listed;
  // What test::RecoveredFileHashes reports for the output folder, keyed by recovered file.
  std::map<std::string, std::string> Recovered;
  TContainerKind Container = ckRaw;
  std::vector<std::string> Memo;
};

// Drives a TScanDriver as the window does: the recording view supplies the selection and answers
// dialogs, and the pumped queue runs the posted work. The scan must finish before recovery starts,
// since recovery takes its files from driver.FFound.
TScanAndRecover ScanAndRecover(const std::string& image, int partition, const std::string& outDir) {
  TPumpedQueue queue;
  test::TRecordingView view;
  TTempDir logDir;
  TScanDriver driver(queue, view, logDir.File("debug.log"));
  view.Selection.MaskTexts = kDefaultMaskTexts;
  view.Selection.WhereIndex = swDiskImage;
  view.Selection.DiskImagePath = image;
  view.Selection.PartitionNumber = partition;
  // Waits at most 1200 rounds of WaitAndRun(100) while the driver runs. RunPending then runs
  // whatever was posted after IsRunning turned false.
  auto runToIdle = [&] {
    for (int i = 0; i < 1200 && driver.IsRunning(); ++i) queue.WaitAndRun(100);
    queue.RunPending();
  };
  driver.StartFastScan();
  runToIdle();
  TScanAndRecover result;
  // Each line carries inode, path, size, modification ticks, damage text and damage score, so any
  // difference between the raw and the wrapped scan shows up in one vector compare.
  for (const TFoundFile& f : driver.FFound)
    result.Listed.push_back(fmt::format("{} {} {} {} {} {}", f.Inode, f.FullPath, f.SizeBytes,
                                        f.ModDateUtc.time_since_epoch().count(), f.DamageText, f.DamageScore));
  // Checking every index and accepting the folder dialog with outDir makes recovery take
  // everything the scan listed.
  for (size_t i = 0; i < driver.FFound.size(); ++i) view.Checked.push_back(i);
  view.PickFolderAnswer = true;
  view.PickFolderPath = outDir;
  driver.RecoverSelected();
  runToIdle();
  result.Recovered = test::RecoveredFileHashes(outDir);
  // Read after both runs, so it names the container of the image the driver actually opened.
  result.Container = driver.Target().Container;
  result.Memo = view.MemoMessages();
  return result;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  // rfind with position 0 can only match at the start, which makes this a starts-with test.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST_P(ContainerCase, ScansAndRecoversAsTheRawOriginalThroughTheDirectEngines) {
  TTempDir dir;
  // The whole disk's first partition: the window and the tools' offset switch go with the container.
  const int partition = GetParam().Raw == "mbr_disk" ? 1 : 0;
  // Raw and wrapped results go to separate subfolders, so their recovered hashes never mix.
  const TScanAndRecover raw = ScanAndRecover(GetParam().RawFile(), partition, dir.File("raw"));
  const TScanAndRecover wrapped = ScanAndRecover(GetParam().File(), partition, dir.File("wrapped"));
  // Requiring the raw side to list and recover something keeps two empty results from passing as
  // equal.
  ASSERT_FALSE(raw.Listed.empty());
  EXPECT_EQ(wrapped.Container, GetParam().Wrap.Kind);
  EXPECT_EQ(wrapped.Listed, raw.Listed);
  // The library listing message must be absent and the fast-record message for the image's file
  // system present.
  EXPECT_FALSE(HasLine(wrapped.Memo, "Listing the file system through the library"));
  const bool fat = GetParam().Raw == "fat32_main";
  EXPECT_TRUE(HasLine(wrapped.Memo, fat ? "Fast FAT32 records after scope filtering" : "Fast NTFS records after scope filtering"));
  ASSERT_FALSE(raw.Recovered.empty());
  EXPECT_EQ(wrapped.Recovered, raw.Recovered);
  // Memo lines that start with "> " are commands, and at least one of them must carry this form's
  // switch.
  EXPECT_TRUE(HasLine(wrapped.Memo, "> ") && std::any_of(wrapped.Memo.begin(), wrapped.Memo.end(), [&](const std::string& l) {
    return l.rfind("> ", 0) == 0 && l.find(GetParam().Wrap.Switch) != std::string::npos;
  })) << "the reader did not get the image switch";
}

// Partition listing must see through the container: the same kinds, and the same start sector and
// sector count for each partition of the raw table.
TEST_P(ContainerCase, SourcesNamesTheContainerAndItsPartitions) {
  const TDiskPartitions raw = ListDiskPartitions(GetParam().RawFile());
  const TDiskPartitions wrapped = ListDiskPartitions(GetParam().File());
  EXPECT_EQ(wrapped.Container, GetParam().Wrap.Kind);
  EXPECT_EQ(wrapped.Kinds, raw.Kinds);
  ASSERT_EQ(wrapped.Table.Partitions.size(), raw.Table.Partitions.size());
  for (size_t i = 0; i < raw.Table.Partitions.size(); ++i) {
    EXPECT_EQ(wrapped.Table.Partitions[i].StartSector, raw.Table.Partitions[i].StartSector);
    EXPECT_EQ(wrapped.Table.Partitions[i].SectorCount, raw.Table.Partitions[i].SectorCount);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerCase, ::testing::ValuesIn(AllCases()), CaseName);

// The exFAT partition of the whole disk goes to the reader child, which gets the image switch and
// reads every container (qcow2 included) through the same container readers as the scans.
class ToolRouteCase : public ContainerCase {};

// Partition 3 of the whole disk goes to the reader child. Its command line must hold the form's
// switch directly followed by " -o 28672 ", and also " <<< L".
TEST_P(ToolRouteCase, ListsAndRecoversTheExfatPartitionAsTheRawOriginal) {
  TTempDir dir;
  const TScanAndRecover raw = ScanAndRecover(GetParam().RawFile(), 3, dir.File("raw"));
  const TScanAndRecover wrapped = ScanAndRecover(GetParam().File(), 3, dir.File("wrapped"));
  ASSERT_FALSE(raw.Listed.empty());
  ASSERT_FALSE(raw.Recovered.empty());
  EXPECT_EQ(wrapped.Container, GetParam().Wrap.Kind);
  EXPECT_TRUE(std::any_of(wrapped.Memo.begin(), wrapped.Memo.end(), [&](const std::string& l) {
    return l.rfind("> ", 0) == 0 && l.find(GetParam().Wrap.Switch + std::string(" -o 28672 ")) != std::string::npos &&
           l.find(" <<< L") != std::string::npos;
  }));
  EXPECT_EQ(wrapped.Listed, raw.Listed);
  EXPECT_EQ(wrapped.Recovered, raw.Recovered);
}

// Only mbr_disk has a partition 3, so this suite runs each of the seven forms on it alone.
std::vector<TContainerCase> WholeDiskCases() {
  std::vector<TContainerCase> cases;
  for (const TWrap& wrap : kWraps) cases.push_back({"mbr_disk", wrap});
  return cases;
}

// Same prefix as the first instantiation, but a different suite, so the test names do not clash.
INSTANTIATE_TEST_SUITE_P(Containers, ToolRouteCase, ::testing::ValuesIn(WholeDiskCases()), CaseName);

TEST(ContainerCli, SourcesPrintsContainerMediaSizeAndPartitions) {
  const std::string image = ContainerPath("mbr_disk.E01");
  if (!BuiltWith(ckEwf) || !Exists(image)) GTEST_SKIP() << "no E01 fixture";
  TTempDir dir;
  const test::TCliRun run = test::RunCli(dir.Path(), "sources " + test::ShellQuote(image), false);
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  // rfind at position 0 checks that the output starts with this line. 23068672 bytes is 22 ×
  // 1048576, which prints as 22.0 MB.
  EXPECT_EQ(run.Out.rfind("Container: E01, 3 segments, media size 23068672 bytes (22.0 MB)\n", 0), 0u) << run.Out;
  EXPECT_NE(run.Out.find("Partition table: MBR (512-byte sectors)"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(" NTFS\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(" FAT32\n"), std::string::npos) << run.Out;
}

// Damage to a container's tables: each case copies a fixture's files under a new name, changes
// them, and expects the open to fail with the container and the cause named.
struct TDamageCase {
  const char* Name;
  std::vector<const char*> Files;  // the fixture's files, the first one opened
  TContainerKind Kind;
  // Changes the copies in the temp folder. It can be empty when the damage is in which files were
  // copied, as the lost-segment case leaves out ".E02".
  std::function<void(const TTempDir&)> Damage;
  // Text the error must contain; each "DIR/" is replaced by the temp folder's path before the
  // search.
  const char* Cause;
};

// Reads the whole file, fills count bytes at offset with value and writes it back. The ASSERT
// returns only from this helper when the range overruns the file, but the failure is still
// recorded.
void Overwrite(const std::string& path, size_t offset, size_t count, uint8_t value) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  ASSERT_LE(offset + count, bytes.size());
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, value);
  test::WriteFileBytes(path, bytes);
}

// Keeps the first size bytes; a larger size would pad the file with zeros.
void Truncate(const std::string& path, size_t size) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  bytes.resize(size);
  test::WriteFileBytes(path, bytes);
}

TEST(DamagedContainers, FailToOpenWithTheContainerAndTheCauseNamed) {
  const TDamageCase cases[] = {
      {"vmdk-grain-directory", {".vmdk"}, ckVmdk, [](const TTempDir& d) { Overwrite(d.File("x.vmdk"), 56, 8, 0xFF); },
       "grain directory offset"},
      {"qcow2-l1-size", {".qcow2"}, ckQcow, [](const TTempDir& d) { Overwrite(d.File("x.qcow2"), 36, 4, 0xFF); },
       "level-1 table"},
      {"qcow2-backing-file", {".qcow2"}, ckQcow, [](const TTempDir& d) { Overwrite(d.File("x.qcow2"), 15, 1, 0x80); },
       "backing file"},
      {"qcow2-cluster-size", {".qcow2"}, ckQcow, [](const TTempDir& d) { Overwrite(d.File("x.qcow2"), 23, 1, 40); },
       "invalid cluster size"},
      {"qcow2-cut-header", {".qcow2"}, ckQcow, [](const TTempDir& d) { Truncate(d.File("x.qcow2"), 50); },
       "cut short"},
      {"vhd-dynamic-header", {".vhd"}, ckVhd, [](const TTempDir& d) { Overwrite(d.File("x.vhd"), 512, 8, 0); },
       "signature"},
      {"vhdx-both-headers", {".vhdx"}, ckVhdx,
       [](const TTempDir& d) {
         // The two 4096-byte regions at 65536 and 131072 are zeroed together, and the case expects
         // the open to fail on a signature.
         Overwrite(d.File("x.vhdx"), 65536, 4096, 0);
         Overwrite(d.File("x.vhdx"), 131072, 4096, 0);
       },
       "signature"},
      {"e01-header-sections", {".E01", ".E02", ".E03"}, ckEwf,
       [](const TTempDir& d) { Overwrite(d.File("x.E01"), 13, 80, 0); }, "libewf_"},
      {"e01-lost-segment", {".E01", ".E03"}, ckEwf, [](const TTempDir&) {},
       "segment files are missing or damaged (1 found, the last being \"DIR/x.E01\"): the segment after "
       "\"DIR/x.E01\" is missing"},
      {"e01-cut-segment", {".E01", ".E02", ".E03"}, ckEwf, [](const TTempDir& d) { Truncate(d.File("x.E02"), 100000); },
       "segment files are missing or damaged (3 found, the last being \"DIR/x.E03\"): segment \"DIR/x.E02\" is cut "
       "short or damaged"},
  };
  // A case whose reader is not built, or whose ntfs_main fixture is absent, is passed over with
  // continue so the other cases still run.
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!BuiltWith(c.Kind) || !Exists(ContainerPath(std::string("ntfs_main") + c.Files.front()))) continue;
    TTempDir dir;
    // Copies each listed suffix under the name "x", for example x.E01 and x.E03 in the
    // lost-segment case, so every path in the message lies in the temp folder.
    for (const char* suffix : c.Files)
      test::WriteFileBytes(dir.File(std::string("x") + suffix), test::ReadFileBytes(ContainerPath(std::string("ntfs_main") + suffix)));
    c.Damage(dir);
    const std::string path = dir.File(std::string("x") + c.Files.front());
    // Only TSourceOpenError is caught: an open that succeeds is reported as a failure, and any
    // other exception fails the test.
    try {
      OpenScanSource(path);
      ADD_FAILURE() << "opened";
    } catch (const TSourceOpenError& e) {
      const std::string message = e.what();
      // The message must begin with the kind's text and the opened path, followed by a colon and
      // the cause.
      EXPECT_EQ(message.rfind("Cannot read the " + ContainerKindText(c.Kind) + " image \"" + path + "\": ", 0), 0u)
          << message;
      std::string cause = c.Cause;
      for (size_t at; (at = cause.find("DIR/")) != std::string::npos;) cause.replace(at, 4, dir.Path() + "/");
      EXPECT_NE(message.find(cause), std::string::npos) << message;
    }
  }
}

// The copy is damaged as in the level-1 table case. StartFastScan must refuse it at once: the
// driver is not running afterwards, and the view has exactly two calls, the second a ShowError
// about the qcow2 image.
TEST(DamagedContainers, AScanStopsWithTheErrorBeforeItStarts) {
  if (!BuiltWith(ckQcow) || !Exists(ContainerPath("ntfs_main.qcow2"))) GTEST_SKIP() << "no qcow2 fixture";
  TTempDir dir;
  test::WriteFileBytes(dir.File("x.qcow2"), test::ReadFileBytes(ContainerPath("ntfs_main.qcow2")));
  Overwrite(dir.File("x.qcow2"), 36, 4, 0xFF);
  TPumpedQueue queue;
  test::TRecordingView view;
  TScanDriver driver(queue, view, dir.File("debug.log"));
  view.Selection.MaskTexts = kDefaultMaskTexts;
  view.Selection.WhereIndex = swDiskImage;
  view.Selection.DiskImagePath = dir.File("x.qcow2");
  driver.StartFastScan();
  EXPECT_FALSE(driver.IsRunning());
  ASSERT_EQ(view.Calls.size(), 2u);
  EXPECT_EQ(view.Calls[1].rfind("ShowError(Cannot read the qcow2 image", 0), 0u) << view.Calls[1];
}

// The names give a run with a gap at a.004, underscore and four-digit numbering, a lone c.001, a
// set without its first segment, and two-digit names.
TEST(SplitRawSegments, FollowsTheNumberingOfTheFirstSegment) {
  TTempDir dir;
  for (const char* name : {"a.001", "a.002", "a.003", "a.005", "b_000", "b_001", "c.001", "d.0001", "d.0002",
                           "e.002", "e.003", "f.01", "f.02"})
    test::WriteFileBytes(dir.File(name), {1});
  struct TCase {
    const char* First;
    std::vector<std::string> Segments;
  } cases[] = {
      {"a.001", {"a.001", "a.002", "a.003"}},  // stops at the first gap
      {"b_000", {"b_000", "b_001"}},
      {"c.001", {}},  // one segment alone is a plain file
      {"d.0001", {"d.0001", "d.0002"}},
      {"e.002", {}},  // not a first segment
      {"f.01", {}},   // fewer than three digits
      {"a.002", {}},
  };
  // Expected lists hold full paths in the temp folder. An empty list means the name is not taken
  // as the first of a split set.
  for (const TCase& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& s : c.Segments) expected.push_back(dir.File(s));
    EXPECT_EQ(SplitRawSegments(dir.File(c.First)), expected) << c.First;
  }
  // The lone c.001 opens as plain raw. b_000 opens as a split set whose size is the sum of its two
  // one-byte segments.
  EXPECT_EQ(OpenScanSource(dir.File("c.001"))->Container(), ckRaw);
  auto split = OpenScanSource(dir.File("b_000"));
  EXPECT_EQ(split->Container(), ckSplitRaw);
  EXPECT_EQ(split->Size(), 2u);
  // a.004 is missing between a.003 and a.005: the set is not read as three segments.
  const TSplitRawSet set = FindSplitRawSet(dir.File("a.001"));
  // The first absent name and the next present one are both reported, and detection still calls
  // a.001 split raw.
  EXPECT_EQ(set.MissingSegment, dir.File("a.004"));
  EXPECT_EQ(set.SegmentAfterGap, dir.File("a.005"));
  EXPECT_EQ(DetectContainer(dir.File("a.001")), ckSplitRaw);
  // A first segment whose only other segment lies past a gap is a set too, and not a whole one.
  test::WriteFileBytes(dir.File("g.001"), {1});
  test::WriteFileBytes(dir.File("g.003"), {1});
  EXPECT_EQ(DetectContainer(dir.File("g.001")), ckSplitRaw);
  EXPECT_EQ(FindSplitRawSet(dir.File("g.001")).MissingSegment, dir.File("g.002"));
}

// Split sets with a segment missing or of another size than the first: refused with the segment named,
// since every byte after it would come from the wrong place.
TEST(SplitRawSets, AreReadOnlyWhole) {
  // Only middle segments must match the first segment's size; the last may be shorter or longer.
  // So {4, 4, 4, 2} opens with size 14, and {4, 4, 9} with 4 + 4 + 9 = 17.
  struct TCase {
    const char* Name;
    std::vector<int> Sizes;  // -1: the segment is missing
    std::string Error;       // the cause after the image's name; empty: the set opens
    // Expected Size for the cases that open; left at 0 for refused ones.
    uint64_t MediaSize = 0;
  } cases[] = {
      {"equal, the last shorter", {4, 4, 4, 2}, "", 14},
      {"all equal", {4, 4, 4, 4}, "", 16},
      {"the last longer", {4, 4, 9}, "", 17},
      {"a short middle segment", {4, 2, 4, 4},
       "segment \"DIR/x.002\" holds 2 bytes, not 4 as the first segment does; every byte after it would be read "
       "from the wrong place."},
      {"an empty middle segment", {4, 4, 0, 1},
       "segment \"DIR/x.003\" holds 0 bytes, not 4 as the first segment does; every byte after it would be read "
       "from the wrong place."},
      {"a long middle segment", {4, 6, 4},
       "segment \"DIR/x.002\" holds 6 bytes, not 4 as the first segment does; every byte after it would be read "
       "from the wrong place."},
      {"a missing middle segment", {4, -1, 4, 4},
       "segment \"DIR/x.002\" is missing (\"DIR/x.003\" follows the gap); the set is not whole."},
      {"two missing", {4, 4, -1, -1, 4}, "segment \"DIR/x.003\" is missing (\"DIR/x.005\" follows the gap); the set is not whole."},
  };
  // Size i is written as x.001, x.002 and so on, {:03} padding i + 1 to three digits. A -1 writes
  // nothing, so that name is absent.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    for (size_t i = 0; i < c.Sizes.size(); ++i)
      if (c.Sizes[i] >= 0)
        test::WriteFileBytes(dir.File(fmt::format("x.{:03}", i + 1)), std::vector<uint8_t>(static_cast<size_t>(c.Sizes[i]), 7));
    const std::string first = dir.File("x.001");
    // A case with no Error must open with the expected size. A refused case must throw with
    // exactly the prefix, the first segment's path and the cause.
    try {
      auto source = OpenScanSource(first);
      EXPECT_TRUE(c.Error.empty()) << "opened";
      EXPECT_EQ(source->Container(), ckSplitRaw);
      EXPECT_EQ(source->Size(), c.MediaSize);
    } catch (const TSourceOpenError& e) {
      std::string expected = c.Error;
      for (size_t at; (at = expected.find("DIR/")) != std::string::npos;) expected.replace(at, 4, dir.Path() + "/");
      EXPECT_EQ(std::string(e.what()), "Cannot read the split raw image \"" + first + "\": " + expected);
    }
  }
}

TEST(SplitRawSets, SourcesListsTheSegmentsAndScansRefuseABrokenSet) {
  const std::string first = ContainerPath("ntfs_main.split.001");
  if (!Exists(first)) GTEST_SKIP() << "no split raw fixture";
  TTempDir dir;
  const test::TCliRun run = test::RunCli(dir.Path(), "sources " + test::ShellQuote(first), false);
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  // The fixture is a four-segment set, and sources must print one "Segment n: path, size bytes"
  // line per segment, with its size on disk.
  const std::vector<std::string> segments = SplitRawSegments(first);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(run.Out.rfind("Container: split raw, 4 segments, ", 0), 0u) << run.Out;
  for (size_t i = 0; i < segments.size(); ++i)
    EXPECT_NE(run.Out.find(fmt::format("\nSegment {}: {}, {} bytes\n", i + 1, segments[i],
                                       std::filesystem::file_size(segments[i]))),
              std::string::npos)
        << run.Out;

  // The same set with its second segment cut short: every command refuses it and names the segment.
  for (size_t i = 0; i < segments.size(); ++i) {
    std::vector<uint8_t> bytes = test::ReadFileBytes(segments[i]);
    if (i == 1) bytes.resize(bytes.size() - 512);
    test::WriteFileBytes(dir.File(fmt::format("cut.{:03}", i + 1)), bytes);
  }
  // Both sources and scan must exit with 1 and name cut.002 in the "holds" message.
  for (const std::string command : {"sources", "scan"}) {
    const test::TCliRun refused = test::RunCli(dir.Path(), command + " " + test::ShellQuote(dir.File("cut.001")), true);
    EXPECT_EQ(refused.ExitCode, 1) << command;
    EXPECT_NE(refused.Out.find("segment \"" + dir.File("cut.002") + "\" holds "), std::string::npos) << refused.Out;
  }
}

}  // namespace
}  // namespace vantrel
