#include "scan/text.h"

#include <vector>

#include <gtest/gtest.h>

#include "scan/date_time.h"

namespace vantrel {
namespace {

TEST(Text, TrimRemovesControlCharactersAndBlanks) {
  EXPECT_EQ(TrimControl("\t a b \r\n"), "a b");
  EXPECT_EQ(TrimControl(" \x01"), "");
}

TEST(Text, Utf16Decoding) {
  const uint8_t word[] = {'a', 0, 0x16, 0x04, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8};  // a ж 😀 lone-high
  EXPECT_EQ(Utf16LeToUtf8(word), "a\xD0\x96\xF0\x9F\x98\x80\xEF\xBF\xBD");
  // Unpaired surrogates anywhere become U+FFFD and never take the unit after them along.
  struct TCase {
    std::u16string Units;
    const char* Utf8;
  } cases[] = {
      {u"", ""},
      {{0xDC00, u'b'}, "\xEF\xBF\xBD" "b"},
      {{0xD83D, u'b'}, "\xEF\xBF\xBD" "b"},
      {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xFFFF, 0x00E9}, "\xEF\xBF\xBF\xC3\xA9"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.Units), c.Utf8);
    std::vector<uint8_t> bytes;
    for (char16_t u : c.Units) bytes.insert(bytes.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
    bytes.push_back('x');  // an odd last byte is no code unit
    std::string appended = "<";
    AppendUtf16Le(appended, bytes);
    EXPECT_EQ(appended, std::string("<") + c.Utf8);
  }
}

TEST(Text, Utf8ToCodePointsReplacesBadBytes) {
  EXPECT_EQ(Utf8ToCodePoints("a\xD0\x96"), U"a\u0416");
  EXPECT_EQ(Utf8ToCodePoints("\xFF" "b"), U"\uFFFDb");
  EXPECT_EQ(Utf8ToCodePoints("\xE2\x82"), U"\uFFFD\uFFFD");  // cut off
}

TEST(Text, SlashesAreUnifiedAndCollapsed) {
  struct TCase {
    const char* Text;
    const char* Collapsed;
    const char* Unified;
  } cases[] = {
      {"", "", ""},
      {"a/b", "a/b", "a/b"},
      {"//a///b//", "/a/b/", "/a/b/"},
      {"a\\\\b\\/c", "a\\\\b\\/c", "a/b/c"},
      {"\\\\server\\share", "\\\\server\\share", "/server/share"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CollapseSlashes(c.Text), c.Collapsed) << c.Text;
    EXPECT_EQ(UnifySlashes(c.Text), c.Unified) << c.Text;
  }
}

// The reading side of a CSV text field: what a tool that knows the escapes does.
std::string ReadCsvField(std::string_view field) {
  std::string text;
  if (!field.empty() && field.front() == '"') {
    field = field.substr(1, field.size() - 2);
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '"') {
        ++i;  // a doubled quote
      } else if (field[i] == '\\' && field[i + 1] == 'x') {
        text += static_cast<char>(std::stoi(std::string(field.substr(i + 2, 2)), nullptr, 16));
        i += 3;
        continue;
      } else if (field[i] == '\\') {
        ++i;  // a doubled backslash
      }
      text += field[i];
    }
  } else {
    text = field;
  }
  if (!text.empty() && text.front() == '\'') text.erase(0, 1);
  return text;
}

TEST(Text, CsvFieldsMapBackOneToOneAndNeverStartAFormula) {
  const struct {
    std::string_view Text;
    const char* Field;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"", ""},
      {"a,b \"c\".txt", "\"a,b \"\"c\"\".txt\""},
      {"a\nb.txt", "\"a\\x0ab.txt\""},
      {"a\\x0ab.txt", "\"a\\\\x0ab.txt\""},  // the literal name never reads like the one above
      {"C:\\Users\\Bob", "\"C:\\\\Users\\\\Bob\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-/rrwxrwxrwx", "'-/rrwxrwxrwx"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "\"'\\x09x\""},
      {"\rx", "\"'\\x0dx\""},
      {"'=x", "''=x"},  // a leading quote of the name's own stays apart from the guard
      {"a=b-c", "a=b-c"},
      {std::string_view("nul\0.txt", 8), "\"nul\\x00.txt\""},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendCsvField(line, c.Text);
    EXPECT_EQ(line, c.Field) << c.Text;
    EXPECT_EQ(ReadCsvField(line), c.Text) << line;
    EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
  }
}

TEST(DateTime, EncodesValidatesAndFormats) {
  TTimestamp value{};
  ASSERT_TRUE(TryEncodeDateTime(2107, 12, 31, 23, 59, 58, 0, value));
  EXPECT_EQ(FormatDateTimeText(value), "2107-12-31 23:59:58");
  EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, value));
  EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 0, 0, 0, 0, value));
  EXPECT_EQ(EncodeDate(1601, 1, 1), TTimestamp{});
  EXPECT_EQ(UnixToDateTime(0), kUnixEpoch);
  EXPECT_EQ(FormatDateTimeIso(UnixToDateTime(2)), "1970-01-01T00:00:02");
  EXPECT_EQ(FormatDateTimeIso(EncodeDate(9999, 12, 31) + std::chrono::hours{12}), "9999-12-31T12:00:00");
  EXPECT_EQ(FormatDateTimeIso(EncodeDate(7, 3, 4)), "0007-03-04T00:00:00");
  EXPECT_EQ(FormatDateTimeText(EncodeDate(1601, 1, 1)), "1601-01-01 00:00:00");
}

// A listing may claim any count of seconds: what falls outside 1601..9999 is said so, and converting
// it anyway stays at that range's ends instead of overflowing.
TEST(DateTime, UnixSecondsOutsideTheStoredRangeAreClamped) {
  EXPECT_TRUE(IsUnixTimeInRange(-11644473600));
  EXPECT_TRUE(IsUnixTimeInRange(253402300799));  // 9999-12-31 23:59:59
  EXPECT_FALSE(IsUnixTimeInRange(253402300800));
  EXPECT_FALSE(IsUnixTimeInRange(-11644473601));
  EXPECT_FALSE(IsUnixTimeInRange(8227282062688088690));
  EXPECT_EQ(FormatDateTimeText(UnixToDateTime(INT64_MAX, INT64_MAX)), "9999-12-31 23:59:59");
  EXPECT_EQ(UnixToDateTime(INT64_MIN, -1), TTimestamp{});
}

// Sub-second parts are kept to 100 ns, shown cut to the second, and handed back as Unix time.
TEST(DateTime, SubSecondPartsAreKept) {
  struct TCase {
    int64_t Seconds, Nanoseconds;
    int64_t BackSeconds, BackNanoseconds;
    const char* Shown;
  } cases[] = {
      {1700000007, 999999999, 1700000007, 999999900, "2023-11-14 22:13:27"},
      {1700000007, 50, 1700000007, 0, "2023-11-14 22:13:27"},
      {-1, 500000000, -1, 500000000, "1969-12-31 23:59:59"},
      {-11644473600, 100, -11644473600, 100, "1601-01-01 00:00:00"},
  };
  for (const TCase& c : cases) {
    const TTimestamp value = UnixToDateTime(c.Seconds, c.Nanoseconds);
    EXPECT_EQ(FormatDateTimeText(value), c.Shown) << c.Seconds;
    int64_t seconds = 0, nanoseconds = 0;
    DateTimeToUnix(value, seconds, nanoseconds);
    EXPECT_EQ(seconds, c.BackSeconds) << c.Seconds;
    EXPECT_EQ(nanoseconds, c.BackNanoseconds) << c.Seconds;
  }
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(UnixToDateTime(1700000007, 999999999), y, mo, d, h, mi, s, ms);
  EXPECT_EQ(std::tie(s, ms), std::make_tuple(27, 999));
}

}  // namespace
}  // namespace vantrel
