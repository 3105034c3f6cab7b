// The C library allocator as a long-running server needs it: large blocks
// come straight from the system and go straight back when freed, and the
// free pages that many small blocks leave behind are returned once the
// server is idle, so that a burst of large requests does not stay resident.
#pragma once

#include <cstddef>

namespace zarn {

// Blocks at least this large are mapped on their own and unmapped on free.
inline constexpr std::size_t kOwnMappingBytes = 128 * 1024;

// Sets the fixed mapping threshold (the allocator otherwise raises it after
// freeing a large block, and later large blocks stay in its heaps). Once per
// process; later calls do nothing.
void TuneAllocatorForServing();

// Gives the free pages of every allocator arena back to the system.
void GiveMemoryBack();

}  // namespace zarn
