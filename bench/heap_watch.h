// heap_watch.h - the largest amount of heap memory live at once while a piece of work runs.
//
// Linked into the benchmark programs that report memory: heap_watch.cpp replaces the global
// operator new and delete with a counting pair on top of the C allocator.
#pragma once

#include <cstddef>

namespace qvbench {

// Starts watching: the peak is measured from what is live now.
void StartHeapWatch();
// Stops watching and returns the most bytes allocated beyond the starting point at any moment.
size_t StopHeapWatch();

}  // namespace qvbench
