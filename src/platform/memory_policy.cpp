#include "platform/memory_policy.h"

#include <malloc.h>

namespace vantrel {

void UseSeparateMappingsForLargeBuffers() {
  // Setting the threshold explicitly also turns off its dynamic adjustment.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace vantrel
