#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

// Removes characters of code 32 and below at both ends (the trim every text input gets).
std::string TrimControl(std::string_view text);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix);
bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view part);

// Control characters (codes below 32, and 127) as "\xHH", so that a name from a volume can never
// move a terminal's cursor, start an escape sequence or begin a new line in a log.
std::string EscapeControlChars(std::string_view text);
// The same without a copy in the common case: `text` itself when it has no control character, else
// its escaped form, kept in `scratch`.
std::string_view EscapedControlChars(std::string_view text, std::string& scratch);
// Appends `text` as one CSV text field that maps back to exactly one text and that a spreadsheet
// never runs as a formula. A field that holds a comma, a quote, a backslash or a control character
// is escaped: in double quotes, inner quotes doubled, each backslash doubled and each control
// character written as "\xHH" (so a record stays on one line). A field that begins with "=", "+",
// "-", "@", tab, carriage return or "'" gets a leading "'". A reader drops one leading "'" and, in a
// quoted field, undoes the three escapes.
void AppendCsvField(std::string& line, std::string_view text);

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
// Runs of "/" become one "/".
std::string CollapseSlashes(std::string_view text);
// Every "\\" becomes "/", then runs of "/" become one: a Windows or mixed path in "/" form.
std::string UnifySlashes(std::string_view text);

// The one UTF-16 decoder: `bytes` as UTF-16LE (its size / 2 code units; an odd last byte is left
// out). An unpaired surrogate becomes U+FFFD, so that a damaged name still gives valid UTF-8.
void AppendUtf16Le(std::string& out, std::span<const uint8_t> bytes);
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);
// The same over code units already read.
std::string Utf16ToUtf8(std::u16string_view units);
void AppendUtf8(std::string& out, char32_t codePoint);
// Decodes UTF-8 into code points; an invalid byte becomes U+FFFD.
std::u32string Utf8ToCodePoints(std::string_view text);

// Text for a line of a manual page (roff): backslashes and minus signs escaped, a leading "." or "'"
// made literal.
std::string RoffText(std::string_view text);
// The roff comment line that the programs' hidden --help-man puts between a manual page's synopsis
// and its options (cmake/VantrelManPage.cmake splits there).
inline constexpr char kManSectionBreak[] = ".\\\" -- options --";

}  // namespace vantrel
