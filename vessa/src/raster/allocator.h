#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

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

// A growable array whose memory comes from the allocator it is made with.
// The list keeps that allocator and frees its block, and destroys its
// elements, when it goes; moving a list hands over the block and leaves the
// source empty (still usable, with the same allocator). Elements may be
// owners themselves (lists of lists): growth moves them into the new block.
// A growth that cannot get memory changes nothing.
template <class T>
class ArrayList {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>);

public:
    explicit ArrayList(Allocator& allocator) noexcept : allocator_(&allocator) {}
    ArrayList(ArrayList&& other) noexcept
        : allocator_(other.allocator_),
          items_(std::exchange(other.items_, nullptr)),
          length_(std::exchange(other.length_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ArrayList& operator=(ArrayList&& other) noexcept {
        if (this != &other) {
            release();
            allocator_ = other.allocator_;
            items_ = std::exchange(other.items_, nullptr);
            length_ = std::exchange(other.length_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ArrayList(const ArrayList&) = delete;
    ArrayList& operator=(const ArrayList&) = delete;
    ~ArrayList() { release(); }

    // Grows the capacity to n + n/2 + 2 (saturating) when it is below n.
    Result<> ensureCapacity(std::size_t n) {
        if (capacity_ >= n) return {};
        constexpr std::size_t maxCount = std::numeric_limits<std::size_t>::max() / sizeof(T);
        if (n > maxCount) return std::unexpected(Error::OutOfMemory);
        std::size_t grown = n;
        grown = grown > maxCount - n / 2 ? maxCount : grown + n / 2;
        grown = grown > maxCount - 2 ? maxCount : grown + 2;
        if (items_ != nullptr && allocator_->resizeInPlace(items_, capacity_ * sizeof(T), grown * sizeof(T))) {
            capacity_ = grown;
            return {};
        }
        auto* fresh = static_cast<T*>(allocator_->allocate(grown * sizeof(T), alignof(T)));
        if (fresh == nullptr) return std::unexpected(Error::OutOfMemory);
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (length_ != 0) std::memcpy(static_cast<void*>(fresh), items_, length_ * sizeof(T));
        } else {
            std::uninitialized_move(items_, items_ + length_, fresh);
            std::destroy(items_, items_ + length_);
        }
        if (items_ != nullptr) allocator_->deallocate(items_, capacity_ * sizeof(T), alignof(T));
        items_ = fresh;
        capacity_ = grown;
        return {};
    }

    Result<> append(const T& value)
        requires std::is_copy_constructible_v<T>
    {
        return put(value);
    }
    Result<> append(T&& value) { return put(std::move(value)); }
    // After ensureCapacity has made room for it.
    void appendAssumeCapacity(const T& value)
        requires std::is_copy_constructible_v<T>
    {
        if (length_ == capacity_) fatalBug("list appended past its capacity");
        std::construct_at(items_ + length_, value);
        ++length_;
    }

    // Destroys the elements from n on; the block stays for reuse.
    void truncate(std::size_t n) {
        if (n >= length_) return;
        std::destroy(items_ + n, items_ + length_);
        length_ = n;
    }
    void clear() { truncate(0); }

    T* items() const { return items_; }
    std::size_t length() const { return length_; }
    std::size_t capacity() const { return capacity_; }
    Allocator& allocator() const { return *allocator_; }
    std::span<T> span() const { return {items_, length_}; }
    T& operator[](std::size_t i) const { return items_[i]; }
    T* begin() const { return items_; }
    T* end() const { return items_ + length_; }

private:
    // A value that is one of the list's own elements is read again from its
    // new place after a growth that moved it.
    template <class U>
    Result<> put(U&& value) {
        if (length_ == capacity_) {
            const T* at = std::addressof(value);
            const std::less<const T*> before;
            const bool own = length_ != 0 && !before(at, items_) && before(at, items_ + length_);
            const std::size_t index = own ? std::size_t(at - items_) : 0;
            if (auto grown = ensureCapacity(length_ + 1); !grown) return grown;
            if (own) {
                std::construct_at(items_ + length_, static_cast<U&&>(items_[index]));
                ++length_;
                return {};
            }
        }
        std::construct_at(items_ + length_, std::forward<U>(value));
        ++length_;
        return {};
    }

    void release() {
        if (items_ == nullptr) return;
        std::destroy(items_, items_ + length_);
        allocator_->deallocate(items_, capacity_ * sizeof(T), alignof(T));
        items_ = nullptr;
        length_ = 0;
        capacity_ = 0;
    }

    Allocator* allocator_;
    T* items_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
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
