/*
 * TSharedText stores one copy of each distinct string, shared by every equal value across threads,
 * while each object holds only a pointer. It compares and converts like the std::string it holds,
 * and TFoundFile uses it for DamageText.
 */
#include "scan/shared_text.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scan/found_file.h"

namespace vantrel {
namespace {

TEST(SharedText, EqualValuesShareOneCopyAcrossThreads) {
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 1000; ++i) {
        const TSharedText text(std::string("Good, ") + std::to_string(i % 100) + "% reused");
        if (i == 42) seen[t] = &text.str();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string* text : seen) EXPECT_EQ(text, seen[0]);
  EXPECT_EQ(*seen[0], "Good, 42% reused");
}

// An empty text equals "" and a text made from an empty string. Assigning a literal or a built
// string gives equal values, and the view's size is the 20 characters of "Excellent (resident)".
TEST(SharedText, BehavesLikeTheStringItHolds) {
  TSharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(empty, TSharedText(std::string()));

  TFoundFile a, b;
  a.DamageText = "Excellent (resident)";
  b.DamageText = std::string("Excellent") + " (resident)";
  EXPECT_EQ(a.DamageText, b.DamageText);
  EXPECT_EQ(a.DamageText, std::string("Excellent (resident)"));
  EXPECT_FALSE(a.DamageText == "Excellent");
  EXPECT_EQ(std::string_view(a.DamageText).size(), 20u);
  // The point of the type: a found file stays small whatever texts it carries.
  static_assert(sizeof(TSharedText) == sizeof(void*));
}

}  // namespace
}  // namespace vantrel
