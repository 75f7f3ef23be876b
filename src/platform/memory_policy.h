#pragma once

namespace vantrel {

// Called once at start-up by each program: large buffers (an MFT chunk, the node map, the result
// list) are always mapped on their own, so freeing one gives its memory back to the system. By
// default the allocator raises its mapping threshold after the first large free and keeps later
// large buffers on the heap, where the memory they held stays with the process.
void UseSeparateMappingsForLargeBuffers();

}  // namespace vantrel
