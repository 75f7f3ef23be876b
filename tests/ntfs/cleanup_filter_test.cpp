/*
 * Tests the cleanup filter that drops noise from deleted-file results. A mask list counts as the
 * default when it matches everything. Names count as noise by extension, prefix, zero or negative
 * size, or blankness. Paths count as noise when a whole folder component is on a noise list, after
 * separators are unified and letters lowered.
 */
#include <gtest/gtest.h>

#include "ntfs/cleanup_filter.h"

namespace vantrel {
namespace {

TEST(NtfsCleanupFilter, DefaultMaskList) {
  // An empty list, or any mask that is "*" or "*.*" after trimming, makes the list the default.
  // One catch-all mask among others is enough.
  EXPECT_TRUE(IsDefaultMaskList({}));
  EXPECT_TRUE(IsDefaultMaskList({"*.*"}));
  EXPECT_TRUE(IsDefaultMaskList({" * "}));
  EXPECT_TRUE(IsDefaultMaskList({"*.docx", "*"}));
  EXPECT_FALSE(IsDefaultMaskList({"*.docx"}));
  EXPECT_FALSE(IsDefaultMaskList({"*.*x"}));
  EXPECT_FALSE(IsDefaultMaskList({"*.pdf"}));
}

// Extensions match without regard to case and must match whole: ".map" is noise but ".mapx" is
// not. A size of 0 or below makes any name noise. Blank names are noise, while " notes.txt " is
// trimmed and kept.
TEST(NtfsCleanupFilter, NoiseNames) {
  struct TCase {
    const char* Name;
    int64_t Size;
    bool Noise;
  } cases[] = {
      {"Report.TMP", 10, true},         {"~$budget.xlsx", 10, true},    {"$I30", 10, true},
      {"setup.EXE", 10, true},          {"my.dll.bak", 10, false},      {"app.deps.json", 10, true},
      {"app.runtimeconfig.json", 10, true}, {"data.json", 10, false},   {"a.pdf", 0, true},
      {"a.pdf", -1, true},              {"", 10, true},                 {"   ", 10, true},
      {"trace.ETL", 10, true},          {"x.evtx", 10, true},           {"APP.PF", 10, true},
      {"a.temp", 10, true},             {"disk.chk", 10, true},         {"help.gid", 10, true},
      {"x.fts", 10, true},              {"x.ftg", 10, true},            {"proj.lastbuildstate", 10, true},
      {"strings.resources.dll", 10, true}, {"Project.targets", 10, true}, {"photo.jpg", 10, false},
      {"README", 10, false},            {" notes.txt ", 10, false},     {"x.map", 10, true},
      {"x.mapx", 10, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsNoiseName(c.Name, c.Size), c.Noise) << c.Name << " " << c.Size;
}

// A folder matches only as a whole component with its closing separator, so "WindowsOld" and
// "mypackages" are kept and a final "release" without "/" is not a folder. A stream suffix such as
// ":stream.tmp" is judged by its name.
TEST(NtfsCleanupFilter, NoisePaths) {
  struct TCase {
    const char* Path;
    bool Noise;
  } cases[] = {
      {"Windows/System32/x.docx", true},
      {"Users/Ann/Windows/x.docx", true},
      {"Users/Ann/WindowsOld/x.docx", false},
      {"Users/Ann/packages/plan.docx", true},
      {"Users/Ann/mypackages/plan.docx", false},
      {"Users/Ann/AppData/Local/Temp/x.docx", true},
      {"Users/Ann/AppData/Roaming/x.docx", false},
      {"Users//Ann\\obj\\Debug\\x.docx", true},
      {"Users\\\\Ann\\\\\\Bin\\\\Release\\a.txt", true},
      {"Users/Ann/obj/release", false},  // a folder part needs its closing "/"
      {"Program Files (x86)/App/readme.txt", true},
      {"ProgramData/x.docx", true},
      {"web/node_modules/pkg/index.js", true},
      {"src/.git/config.txt", true},
      {"code/__pycache__/m.txt", true},
      {"Users/Ann/report.docx", false},
      {"Users/Ann/build.tmp", true},  // by its name
      {"Users/Ann/notes.txt:stream.tmp", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsNoisePath(c.Path, 100), c.Noise) << c.Path;
  // Size 0 marks even an ordinary path as noise.
  EXPECT_TRUE(IsNoisePath("Users/Ann/report.docx", 0));
  // Backslashes become "/", runs of separators collapse to one, and letters are lowered.
  EXPECT_EQ(NormalizeNoisePath("Users//Ann\\obj\\\\Debug\\x.docx"), "users/ann/obj/debug/x.docx");
}

}  // namespace
}  // namespace vantrel
