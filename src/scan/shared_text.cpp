#include "scan/shared_text.h"

#include <functional>
#include <mutex>
#include <unordered_set>

namespace vantrel {

namespace {

const std::string kEmpty;

struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct TTextPool {
  std::mutex Lock;
  // Node-based: an element never moves once inserted. Looked up by view, so a known value allocates nothing.
  std::unordered_set<std::string, TTextHash, std::equal_to<>> Texts;
};

TTextPool& Pool() {
  static TTextPool* pool = new TTextPool;  // never destroyed: texts may outlive static destruction order
  return *pool;
}

}  // namespace

TSharedText::TSharedText() noexcept : FText(&kEmpty) {}

TSharedText::TSharedText(std::string_view text) : FText(&kEmpty) {
  if (text.empty()) return;
  TTextPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.Lock);
  auto found = pool.Texts.find(text);
  if (found == pool.Texts.end()) found = pool.Texts.emplace(text).first;
  FText = &*found;
}

}  // namespace vantrel
