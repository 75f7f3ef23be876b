/*
 * Gives steady_clock time in whole milliseconds, for measuring elapsed time between calls.
 */
#include "platform/clock.h"

#include <chrono>

namespace vantrel {

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace vantrel
