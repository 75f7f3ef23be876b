/*
 * Decides whether a found file's name or path looks like system, build, cache or temporary noise.
 * Names are trimmed and lowercased, then matched against fixed lists of endings and extensions.
 * IsNoisePath splits off the file name after the last '/', '\\' or ':' and tests it with
 * IsNoiseName. It then normalizes the whole path and matches folder prefixes at its start and
 * folder parts at each slash. IsDefaultMaskList tells whether a mask list selects everything.
 */
#include "ntfs/cleanup_filter.h"

#include <array>

#include "scan/text.h"

namespace vantrel {

namespace {

constexpr std::array<std::string_view, 4> kNoiseEndingsFirst = {".tmp", ".temp", ".chk", ".etl"};
constexpr std::array<std::string_view, 5> kNoiseEndingsSecond = {".evtx", ".pf", ".gid", ".fts", ".ftg"};

constexpr std::array<std::string_view, 26> kNoiseExtensions = {
    ".dll", ".exe", ".sys", ".ocx", ".pdb", ".obj", ".lib", ".exp", ".ilk",
    ".pch", ".ipch", ".tlog", ".lastbuildstate", ".cache", ".mui", ".cat", ".manifest", ".mum",
    ".msu", ".msp", ".cab", ".nupkg", ".snupkg", ".props", ".targets", ".map"};

constexpr std::array<std::string_view, 3> kNoiseEndingsLast = {".deps.json", ".runtimeconfig.json", ".resources.dll"};

constexpr std::array<std::string_view, 4> kNoisePathPrefixes = {"windows/", "program files/",
                                                                "program files (x86)/", "programdata/"};

// Each begins with "/" (IsNoisePath relies on it).
constexpr std::array<std::string_view, 17> kNoisePathParts = {
    "/windows/",
    "/program files/",
    "/program files (x86)/",
    "/programdata/",
    "/appdata/local/temp/",
    "/appdata/local/microsoft/windows/inetcache/",
    "/appdata/local/microsoft/windows/temporary internet files/",
    "/appdata/local/packages/",
    "/node_modules/",
    "/.nuget/packages/",
    "/packages/",
    "/__pycache__/",
    "/.git/",
    "/bin/debug/",
    "/bin/release/",
    "/obj/debug/",
    "/obj/release/"};

template <size_t N>
bool EndsWithAny(std::string_view text, const std::array<std::string_view, N>& endings) {
  for (std::string_view ending : endings)
    if (text.ends_with(ending)) return true;
  return false;
}

}  // namespace

bool IsDefaultMaskList(const std::vector<std::string>& masks) {
  // An empty list counts as default, and a single "*" or "*.*" among other masks does too.
  if (masks.empty()) return true;
  for (const std::string& mask : masks) {
    const std::string m = AsciiLower(TrimControl(mask));
    if (m == "*" || m == "*.*") return true;
  }
  return false;
}

bool IsNoiseName(std::string_view name, int64_t size) {
  const std::string n = AsciiLower(TrimControl(name));
  // Empty names and files of zero or negative size are always treated as noise.
  if (n.empty()) return true;
  if (size <= 0) return true;
  if (n[0] == '$' || n[0] == '~') return true;
  if (EndsWithAny(n, kNoiseEndingsFirst) || EndsWithAny(n, kNoiseEndingsSecond)) return true;
  // The extension runs from the last dot: "setup.msi.cab" gives ".cab", and "report.exe.txt" gives
  // ".txt", which is not noise.
  const size_t dot = n.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view extension = std::string_view(n).substr(dot);
    for (std::string_view noise : kNoiseExtensions)
      if (extension == noise) return true;
  }
  return EndsWithAny(n, kNoiseEndingsLast);
}

std::string NormalizeNoisePath(std::string_view path) { return AsciiLower(UnifySlashes(path)); }

bool IsNoisePath(std::string_view path, int64_t size) {
  const size_t cut = path.find_last_of("/\\:");
  // "C:\\Users\\a\\x.dll" yields "x.dll", and the ':' also splits "D:x.dll".
  const std::string_view fileName = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (IsNoiseName(fileName, size)) return true;
  const std::string p = NormalizeNoisePath(path);
  // Prefixes match only at the very start, as in "program files/app/x.txt", because they carry no
  // leading slash.
  for (std::string_view prefix : kNoisePathPrefixes)
    if (p.starts_with(prefix)) return true;
  // Every part starts with "/": it can only begin where the path has one.
  const std::string_view view = p;
  // Each slash starts a test, so in "d:/src/.git/config" the slash before ".git" matches "/.git/".
  for (size_t slash = view.find('/'); slash != std::string_view::npos; slash = view.find('/', slash + 1)) {
    const std::string_view rest = view.substr(slash);
    for (std::string_view part : kNoisePathParts)
      if (rest.starts_with(part)) return true;
  }
  return false;
}

}  // namespace vantrel
