#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vessa {

// A byte string in a page's string allocator.
struct PageString {
    std::uint64_t length = 0;
    std::uint32_t offset = 0;
    std::uint32_t reserved = 0;
};

// A page-local hyperlink: an explicit id (the OSC 8 id= bytes) or an implicit numbered one,
// and the URI. Its strings live in the same page's string allocator.
struct Hyperlink {
    enum class Kind : std::uint8_t { Explicit = 0, Implicit = 1 };
    PageString explicitId;
    PageString uri;
    std::uint32_t implicitId = 0;
    Kind kind = Kind::Explicit;
    std::uint8_t reserved[3]{};
};

static_assert(sizeof(Hyperlink) == 40);

// A hyperlink whose strings are outside any page: what gets inserted into a page.
struct HyperlinkView {
    Hyperlink::Kind kind = Hyperlink::Kind::Implicit;
    std::uint32_t implicitId = 0;
    std::string_view explicitId;
    std::string_view uri;
};

}  // namespace vessa
