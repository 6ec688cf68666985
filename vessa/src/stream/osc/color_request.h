#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "screen/page_memory.h"
#include "color/rgb.h"

namespace vessa::osc::color {

// What an xterm colour request names: a palette entry (0-255), one of xterm's special colours
// (0-4), or a dynamic colour by its OSC number (10 foreground ... 19 highlight foreground).
struct ColorTarget {
    enum class Kind : std::uint8_t { palette = 0, special = 1, dynamic = 2 };
    Kind kind = Kind::palette;
    std::uint8_t value = 0;

    friend bool operator==(ColorTarget, ColorTarget) = default;
};

struct Set {
    Rgb color;
    ColorTarget target;
    friend bool operator==(const Set&, const Set&) = default;
};
struct Query {
    ColorTarget target;
    friend bool operator==(const Query&, const Query&) = default;
};
struct Reset {
    ColorTarget target;
    friend bool operator==(const Reset&, const Reset&) = default;
};
// Every changed palette entry back to its default.
struct ResetPalette {
    friend bool operator==(const ResetPalette&, const ResetPalette&) = default;
};

// The alternative's index is the request's tag.
using Request = std::variant<Set, Query, Reset, ResetPalette>;

// The ordered requests of one colour command. The first two live inside the list, so the usual
// single request needs no allocation; the rest go to segments of 4, 8, 16, ... requests, which
// never move once written.
class RequestList {
  public:
    static constexpr std::size_t kInline = 2;
    static constexpr std::size_t kMaxSegments = 32;

    RequestList() = default;
    RequestList(const RequestList&) = delete;
    RequestList& operator=(const RequestList&) = delete;
    ~RequestList() { clear(); }

    // False when a segment (or the segment table) could not be allocated; the list is unchanged.
    bool append(PageMemory& memory, const Request& request);
    // Frees every segment and then the table.
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Request& operator[](std::size_t index) const;

    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (std::size_t i = 0; i < size_; ++i) visit((*this)[i]);
    }

  private:
    std::array<Request, kInline> inline_{};
    Request** segments_ = nullptr;
    std::size_t segmentCount_ = 0;
    std::size_t size_ = 0;
    PageMemory* memory_ = nullptr;
};

// An index of the xterm colour commands: decimal digits read as a 9-bit value, optionally after
// '+' ('-' only for zero), with '_' allowed between digits. Nothing for anything else or above 511.
std::optional<std::uint16_t> parseIndex(std::string_view text);

// Splits a payload into its non-empty ';'-separated fields.
class TokenIterator {
  public:
    explicit TokenIterator(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next();

  private:
    std::string_view rest_;
};

enum class AppendResult : std::uint8_t { done, out_of_memory };

// OSC 10-19: each token queries ("?") or sets the next dynamic colour, starting at `first`;
// the first bad colour or running past 19 ends the list.
AppendResult parseDynamicColorRequests(PageMemory& memory, std::uint8_t first, TokenIterator& tokens,
                                       RequestList& requests);

// The request list of one xterm colour command, `osc` being its number (4, 5, 10-19, 104,
// 110-119). Syntax errors end the list or skip a token, as each command does.
AppendResult parseColorRequests(PageMemory& memory, std::uint16_t osc, std::string_view payload,
                                RequestList& requests);

}  // namespace vessa::osc::color
