#include "raster/allocator.h"

#include <new>

namespace vessa::raster {

namespace {

class HeapAllocator final : public Allocator {
public:
    void* allocate(std::size_t bytes, std::size_t alignment) override {
        return ::operator new(bytes, std::align_val_t{alignment}, std::nothrow);
    }
    bool resizeInPlace(void*, std::size_t oldBytes, std::size_t newBytes) override {
        // Shrinking keeps the block; the heap cannot grow one in place.
        return newBytes <= oldBytes;
    }
    void deallocate(void* block, std::size_t, std::size_t alignment) override {
        ::operator delete(block, std::align_val_t{alignment});
    }
};

}  // namespace

Allocator& heapAllocator() {
    static HeapAllocator heap;
    return heap;
}

}  // namespace vessa::raster
