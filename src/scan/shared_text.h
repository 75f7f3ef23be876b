#pragma once
#include <ostream>
#include <string>
#include <string_view>

namespace vantrel {

// A text that many found files carry with the same value, such as a condition or a file type. Each
// distinct value is stored once for the life of the process and a field holds only a pointer to it:
// a large scan keeps one found file per deleted file, and a string of its own per file would cost
// more than the rest of the entry. Only for values drawn from a small set; safe from any thread.
class TSharedText {
 public:
  TSharedText() noexcept;
  TSharedText(std::string_view text);  // NOLINT(google-explicit-constructor): assigned like a string
  TSharedText(const char* text) : TSharedText(std::string_view(text)) {}
  TSharedText(const std::string& text) : TSharedText(std::string_view(text)) {}

  const std::string& str() const noexcept { return *FText; }
  const char* c_str() const noexcept { return FText->c_str(); }
  bool empty() const noexcept { return FText->empty(); }
  size_t size() const noexcept { return FText->size(); }
  operator const std::string&() const noexcept { return *FText; }
  operator std::string_view() const noexcept { return *FText; }

  // Equal values share one copy, so equality is identity.
  friend bool operator==(const TSharedText& a, const TSharedText& b) noexcept { return a.FText == b.FText; }
  friend bool operator==(const TSharedText& a, const char* b) { return *a.FText == b; }
  friend bool operator==(const TSharedText& a, const std::string& b) { return *a.FText == b; }
  friend std::ostream& operator<<(std::ostream& out, const TSharedText& text) { return out << *text.FText; }

 private:
  const std::string* FText;
};

}  // namespace vantrel
