#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "screen/page.h"

namespace vessa {

// A page with a heap block of its own, for tests and scratch work outside a page list.
class OwnedPage {
public:
    explicit OwnedPage(const PageCapacity& capacity, PageSize size = {}) {
        const PageLayout layout = Page::layout(capacity);
        length_ = static_cast<std::size_t>(layout.blockLength);
        memory_ = static_cast<std::byte*>(std::aligned_alloc(kPageBlockAlignment, length_));
        if (memory_ == nullptr) std::abort();
        std::memset(memory_, 0, length_);
        page_ = Page::init(memory_, length_, capacity);
        page_.size = size.cols == 0 ? PageSize{capacity.cols, capacity.rows} : size;
    }
    ~OwnedPage() { std::free(memory_); }
    OwnedPage(const OwnedPage&) = delete;
    OwnedPage& operator=(const OwnedPage&) = delete;

    Page& operator*() { return page_; }
    Page* operator->() { return &page_; }
    Page& page() { return page_; }

private:
    std::byte* memory_ = nullptr;
    std::size_t length_ = 0;
    Page page_;
};

}  // namespace vessa
