#include "carve/carve_format.h"

#include <array>

namespace vantrel {

namespace {

// Formats with the most specific signatures first; plain text, which has none, last.
const std::array<TCarveFormat, 0> kFormats{};

}  // namespace

std::span<const TCarveFormat> CarveFormats() { return kFormats; }

const TCarveFormat* FindCarveFormat(TBytes head) {
  for (const TCarveFormat& format : kFormats) {
    if (format.Matches(head)) return &format;
  }
  return nullptr;
}

}  // namespace vantrel
