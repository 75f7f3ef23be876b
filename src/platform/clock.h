#pragma once
#include <cstdint>

namespace vantrel {

// Milliseconds of a monotonic clock; only differences mean anything.
uint64_t GetTickCount64();

}  // namespace vantrel
