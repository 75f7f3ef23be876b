/*
 * Turns mask texts into mask lists and tests file names against them. Each mask is compiled from
 * its UTF-8 code points into tokens (literal, any character, run, bracket set), then matched
 * against the whole name by a wildcard walk that keeps one backtrack point. ASCII letters compare
 * without case. MatchesAnyMask tests only the part after the last "/", "\" or ":" and reuses masks
 * compiled per thread, while MatchesMask compiles on every call. IsSystemPath is a separate prefix
 * and substring test on a normalised path.
 */
#include "scan/masks.h"

#include <bitset>
#include <unordered_map>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

const std::array<std::string, 5> kDefaultMaskTexts = {
    "*.*",
    "*.pdf,*.doc,*.docx,*.rtf,*.txt,*.odt,*.xls,*.xlsx,*.ppt,*.pptx,*.csv,*.xml,*.json,*.md,*.log,*.zip,*.rar,*.7z",
    "*.jpg,*.jpeg,*.png,*.gif,*.bmp,*.tif,*.tiff,*.webp,*.heic,*.raw,*.nef,*.cr2,*.arw",
    "*.mp3,*.wav,*.flac,*.aac,*.m4a,*.ogg,*.wma,*.alac",
    "*.mp4,*.mkv,*.avi,*.mov,*.wmv,*.m4v,*.webm,*.mpeg,*.mpg,*.3gp",
};

std::string GetMaskText(int itemIndex, const std::array<std::string, 5>& maskTexts) {
  // An index outside 0..4, or a text that trims to nothing, falls back to "*.*".
  if (itemIndex < 0 || itemIndex > 4) return "*.*";
  std::string text = TrimControl(maskTexts[static_cast<size_t>(itemIndex)]);
  return text.empty() ? "*.*" : text;
}

std::vector<std::string> ParseMaskList(const std::string& maskText) {
  std::vector<std::string> masks;
  std::string piece;
  auto flush = [&] {
    std::string trimmed = TrimControl(piece);
    if (!trimmed.empty()) masks.push_back(std::move(trimmed));
    piece.clear();
  };
  // Both "," and ";" separate masks; e.g. "*.jpg; ;*.png" gives {"*.jpg", "*.png"}, because the
  // blank middle piece trims to nothing and is dropped.
  for (char c : maskText) {
    if (c == ',' || c == ';') flush();
    else piece += c;
  }
  flush();
  if (masks.empty()) masks.push_back("*.*");
  return masks;
}

namespace {

// Only ASCII lowercase is folded to uppercase; every other code point compares exactly.
char32_t FoldAscii(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

struct TMaskToken {
  enum TKind { mkLiteral, mkAnyChar, mkAnyRun, mkSet };
  explicit TMaskToken(TKind kind) : Kind(kind) {}
  TKind Kind;
  char32_t Char = 0;
  bool Negated = false;
  std::bitset<256> Members;

  bool Matches(char32_t c) const {
    switch (Kind) {
      case mkLiteral: return FoldAscii(c) == FoldAscii(Char);
      case mkAnyChar: return true;
      case mkSet: {
        // Code points of 256 and above are never members, so "[!a]" matches them and "[a]" does
        // not.
        bool member = c < 256 && Members.test(c);
        return member != Negated;
      }
      default: return false;
    }
  }
};

[[noreturn]] void RaiseInvalidMask(std::string_view mask, size_t position) {
  throw TVantrelError(fmt::sprintf("'%s' is an invalid mask at (%d)", std::string(mask), static_cast<int>(position)),
                      ekInvalidMask);
}

void AddSetMember(std::bitset<256>& members, char32_t c) {
  if (c >= 256) return;  // only characters up to code 255 can be members
  members.set(c);
  // Both cases of an ASCII letter are stored, so sets ignore case the same way literals do.
  if (c >= U'a' && c <= U'z') members.set(c - 32);
  if (c >= U'A' && c <= U'Z') members.set(c + 32);
}

std::vector<TMaskToken> CompileMask(std::string_view mask) {
  const std::u32string m = Utf8ToCodePoints(mask);
  std::vector<TMaskToken> tokens;
  int runs = 0;
  size_t i = 0;
  while (i < m.size()) {
    char32_t c = m[i];
    if (c == U'*') {
      bool continuesRun = i > 0 && m[i - 1] == U'*';
      // Counts separate runs of "*", with adjacent stars counted once; the 31st run throws,
      // reporting the 1-based position of its star.
      if (!continuesRun && ++runs > 30) RaiseInvalidMask(mask, i + 1);
      // Adjacent stars collapse into a single run token.
      if (tokens.empty() || tokens.back().Kind != TMaskToken::mkAnyRun) tokens.emplace_back(TMaskToken::mkAnyRun);
      ++i;
      // A "?" right after a "*" adds nothing.
      while (i < m.size() && m[i] == U'?') ++i;
    } else if (c == U'?') {
      tokens.emplace_back(TMaskToken::mkAnyChar);
      ++i;
    } else if (c == U'[') {
      TMaskToken set(TMaskToken::mkSet);
      ++i;
      if (i < m.size() && m[i] == U'!') {
        set.Negated = true;
        ++i;
      }
      bool empty = true;
      bool closed = false;
      while (i < m.size()) {
        char32_t s = m[i];
        if (s == U']') {
          // "[]" is an empty set and throws at the "]" position.
          if (empty) RaiseInvalidMask(mask, i + 1);
          closed = true;
          ++i;
          break;
        }
        if (s == U'-') RaiseInvalidMask(mask, i + 1);  // a range without a start character
        // A range needs a third character that is not "]"; e.g. "[a-c]" adds a, b, c and A, B, C,
        // while "[a-]" falls to the else branch. Range members stop at code 255.
        if (i + 2 < m.size() && m[i + 1] == U'-' && m[i + 2] != U']') {
          char32_t from = s, to = m[i + 2];
          for (char32_t x = from; x <= to && x < 256; ++x) AddSetMember(set.Members, x);
          i += 3;
        } else {
          AddSetMember(set.Members, s);
          ++i;
          if (i < m.size() && m[i] == U'-') {
            AddSetMember(set.Members, U'-');  // "a-]": the dash stands for itself
            ++i;
          }
        }
        empty = false;
      }
      // An unclosed "[" throws with the position just past the end of the mask.
      if (!closed) RaiseInvalidMask(mask, m.size() + 1);
      tokens.push_back(set);
    } else {
      TMaskToken literal(TMaskToken::mkLiteral);
      literal.Char = c;
      tokens.push_back(literal);
      ++i;
    }
  }
  // "*.*" means every name, with or without a dot, as it does where these masks come from; "*" of
  // course too. Other masks with a dot still need one in the name.
  if (tokens.size() == 3 && tokens[0].Kind == TMaskToken::mkAnyRun && tokens[1].Kind == TMaskToken::mkLiteral &&
      tokens[1].Char == U'.' && tokens[2].Kind == TMaskToken::mkAnyRun)
    tokens.erase(tokens.begin() + 1, tokens.end());
  return tokens;
}

// On a mismatch after a "*", the run absorbs one more name character and matching resumes at the
// token after it. E.g. with "*.txt" on "a.b.txt", the "." first matches at index 1, fails at "b",
// and the run widens until ".txt" lines up with the tail.
bool MatchTokens(const std::vector<TMaskToken>& tokens, const std::u32string& name) {
  size_t ti = 0, ni = 0;
  size_t starToken = SIZE_MAX, starName = 0;
  while (ni < name.size()) {
    if (ti < tokens.size() && tokens[ti].Kind == TMaskToken::mkAnyRun) {
      starToken = ti++;
      starName = ni;
    } else if (ti < tokens.size() && tokens[ti].Matches(name[ni])) {
      ++ti;
      ++ni;
    } else if (starToken != SIZE_MAX) {
      ti = starToken + 1;
      ni = ++starName;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti].Kind == TMaskToken::mkAnyRun) ++ti;
  // Trailing run tokens match an empty rest; any other token left over means the name ran out
  // first.
  return ti == tokens.size();
}

// A scan tests the same few masks against every name: each is compiled once per thread. Only masks
// that compile are kept, so an invalid one still fails at every test.
const std::vector<TMaskToken>& CompiledMask(const std::string& mask) {
  constexpr size_t kMaxCachedMasks = 256;
  thread_local std::unordered_map<std::string, std::vector<TMaskToken>> cache;
  auto found = cache.find(mask);
  if (found != cache.end()) return found->second;
  std::vector<TMaskToken> tokens = CompileMask(mask);
  // At 256 entries the whole cache is emptied, which invalidates references returned earlier, so
  // each result must be used before the next call on the same thread.
  if (cache.size() >= kMaxCachedMasks) cache.clear();
  return cache.emplace(mask, std::move(tokens)).first->second;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Compiles the mask on every call, without the per-thread cache.
  return MatchTokens(CompileMask(mask), Utf8ToCodePoints(name));
}

bool MatchesAnyMask(std::string_view path, const std::vector<std::string>& masks) {
  // A path that ends in one of these separators leaves an empty name; in that case the whole path
  // is matched instead.
  size_t cut = path.find_last_of("/\\:");
  std::string_view fileName = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (fileName.empty()) fileName = path;
  const std::u32string name = Utf8ToCodePoints(fileName);
  for (const std::string& mask : masks)
    if (MatchTokens(CompiledMask(mask), name)) return true;
  return false;
}

bool IsSystemPath(std::string_view path, TScanWhere whereMode) {
  // In a Recycle Bin scan, no path counts as a system path.
  if (whereMode == swRecycleBin) return false;
  std::string p = TrimControl(ReplaceAll(std::string(path), "\\", "/"));
  if (p.empty()) return false;
  // Backslashes become "/" and a leading "/" is added, so "$MBR", "\$MBR" and "/$MBR" all test
  // alike.
  if (p.front() != '/') p.insert(p.begin(), '/');
  // "$OrphanFiles" is no system path: what the Sleuth Kit lists there are deleted files whose folder
  // is gone (every file of a quick-formatted card), listed under "Lost files".
  for (std::string_view prefix : {"/$MBR", "/$FAT"})
    if (StartsWithIgnoreAsciiCase(p, prefix)) return true;
  // These parts are found anywhere in the path, not only at its root, and ASCII case is ignored;
  // e.g. "/d/found.001/x" matches "/FOUND.".
  for (std::string_view part : {"/System Volume Information", "/$RECYCLE.BIN", "/RECYCLER", "/FOUND."})
    if (ContainsIgnoreAsciiCase(p, part)) return true;
  return false;
}

}  // namespace vantrel
