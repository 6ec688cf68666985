#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "raster/errors.h"

namespace vessa::raster {

// The memory source of every rasterizer operation that allocates. It is
// passed in so that callers (and tests) decide where scratch memory comes
// from and can make any allocation fail.
class Allocator {
public:
    virtual ~Allocator() = default;
    // nullptr when the memory cannot be had.
    virtual void* allocate(std::size_t bytes, std::size_t alignment) = 0;
    // Grows or shrinks a block where it lies; false when it cannot.
    virtual bool resizeInPlace(void* block, std::size_t oldBytes, std::size_t newBytes) = 0;
    virtual void deallocate(void* block, std::size_t bytes, std::size_t alignment) = 0;
};

// The process heap.
Allocator& heapAllocator();

// A growable array of plain values whose memory comes from a caller's
// allocator; the owner calls deinit with the same allocator.
template <class T>
struct ArrayList {
    static_assert(std::is_trivially_copyable_v<T>);

    T* items = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;

    // Grows the capacity to n + n/2 + 2 (saturating) when it is below n.
    Result<> ensureCapacity(Allocator& allocator, std::size_t n) {
        if (capacity >= n) return {};
        constexpr std::size_t maxCount = std::numeric_limits<std::size_t>::max() / sizeof(T);
        std::size_t grown = n;
        grown = grown > maxCount - n / 2 ? maxCount : grown + n / 2;
        grown = grown > maxCount - 2 ? maxCount : grown + 2;
        if (n > maxCount) return std::unexpected(Error::OutOfMemory);
        if (items != nullptr &&
            allocator.resizeInPlace(items, capacity * sizeof(T), grown * sizeof(T))) {
            capacity = grown;
            return {};
        }
        auto* fresh = static_cast<T*>(allocator.allocate(grown * sizeof(T), alignof(T)));
        if (fresh == nullptr) return std::unexpected(Error::OutOfMemory);
        if (length != 0) std::memcpy(static_cast<void*>(fresh), items, length * sizeof(T));
        if (items != nullptr) allocator.deallocate(items, capacity * sizeof(T), alignof(T));
        items = fresh;
        capacity = grown;
        return {};
    }

    Result<> append(Allocator& allocator, const T& value) {
        if (length == capacity) {
            if (auto grown = ensureCapacity(allocator, length + 1); !grown) return grown;
        }
        items[length++] = value;
        return {};
    }

    void deinit(Allocator& allocator) {
        if (items != nullptr) allocator.deallocate(items, capacity * sizeof(T), alignof(T));
        items = nullptr;
        length = 0;
        capacity = 0;
    }

    std::span<T> span() const { return {items, length}; }
    T& operator[](std::size_t i) const { return items[i]; }
};

// One block of n values from an allocator, freed on scope exit.
template <class T>
class ScratchArray {
public:
    ScratchArray(Allocator& allocator) : allocator_(allocator) {}
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { release(); }

    Result<> allocate(std::size_t n) {
        release();
        if (n == 0) n = 1;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            return std::unexpected(Error::OutOfMemory);
        data_ = static_cast<T*>(allocator_.allocate(n * sizeof(T), alignof(T)));
        if (data_ == nullptr) return std::unexpected(Error::OutOfMemory);
        size_ = n;
        return {};
    }
    void release() {
        if (data_ != nullptr) allocator_.deallocate(data_, size_ * sizeof(T), alignof(T));
        data_ = nullptr;
        size_ = 0;
    }
    T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    Allocator& allocator_;
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vessa::raster
