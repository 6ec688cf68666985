#pragma once

#include <cstddef>
#include <vector>

namespace wendlow::test_support {

// Counts the allocations made through operator new between start and stop, in any thread. A program that
// calls these gets this file's replacement of the global operator new and delete.
void start_counting_allocations();
long stop_counting_allocations();  // the count since the last start
// While counting, the n-th allocation since the start throws std::bad_alloc (0: none does); stop
// clears it.
void fail_allocation_at(long n);
// The sizes of the allocations of at least 64 KiB since the last start, in the order they were made
// (the first 256 of them).
std::vector<std::size_t> large_allocations();

}  // namespace wendlow::test_support
