// The C library allocator as a long-running server needs it: large blocks
// come straight from the system and go straight back when freed, and the
// free pages that many small blocks leave behind are returned once the
// server is idle, so that a burst of large requests does not stay resident.
// Between those, an ordinary request's working memory (about a megabyte for
// an "instant" of 3000 values) stays with the allocator, so that the next
// request does not fault every page in again.
#pragma once

#include <cstddef>

namespace zarn {

// Blocks at least this large are mapped on their own and unmapped on free
// (the value block of 3000 extended records, 198 KB, stays below).
inline constexpr std::size_t kOwnMappingBytes = 256 * 1024;
// Free memory at the top of a heap that is kept for the next request rather
// than given back at once.
inline constexpr std::size_t kKeptFreeBytes = 2 * 1024 * 1024;

// Sets the fixed mapping threshold (the allocator otherwise raises it after
// freeing a large block, and later large blocks stay in its heaps) and the
// free memory kept at the top of a heap. Once per process; later calls do
// nothing.
void TuneAllocatorForServing();

// Gives the free pages of every allocator arena back to the system.
void GiveMemoryBack();

}  // namespace zarn
