#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "os/errors.h"
#include "screen/page_memory.h"

namespace vessa {

// A value the terminal keeps (its title, its working directory): the bytes and a NUL after them,
// in memory from the terminal's allocator, so readers get a C string. An empty value has no NUL.
class StoredText {
  public:
    StoredText() = default;
    explicit StoredText(PageMemory& memory) : memory_(&memory) {}
    ~StoredText();
    StoredText(const StoredText&) = delete;
    StoredText& operator=(const StoredText&) = delete;
    StoredText(StoredText&& other) noexcept;
    StoredText& operator=(StoredText&& other) noexcept;

    // Replaces the value. On OutOfMemory the previous value stays as it was.
    std::expected<void, Error> set(std::string_view value);
    // Empties the value and keeps the memory.
    void clear() { length_ = 0; }

    // The value without its NUL.
    std::string_view view() const { return length_ == 0 ? std::string_view{} : std::string_view(data_, length_ - 1); }
    // The value's bytes with the NUL (0 when empty).
    std::size_t length() const { return length_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }

  private:
    void release();

    PageMemory* memory_ = nullptr;
    char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vessa
