#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "os/errors.h"

// Oniguruma's compiled pattern. Its header stays out of ours: it declares a struct that clashes with the C
// library's own <regex.h>.
struct re_pattern_buffer;

namespace vessa {

// Oniguruma's status as the library's error: a negative status becomes the error of its name (Mismatch
// for no match), anything unknown becomes Unknown. A non-negative status (a match offset) passes through.
std::expected<int, Error> regexCheckStatus(int status);
Error regexStatusError(int status);

// Initialises the engine for UTF-8, once per process (later calls return the first result). Part of the
// library's global initialisation.
std::expected<void, Error> regexInit();

// The registers of a match: register 0 is the whole match, the others the capture groups. Offsets are
// bytes into the haystack; a group that did not take part has -1 for both.
struct RegexRegion {
    struct Register {
        int start;
        int end;
        bool operator==(const Register&) const = default;
    };
    std::vector<Register> registers;

    int count() const { return static_cast<int>(registers.size()); }
    int start(int index) const { return registers[static_cast<std::size_t>(index)].start; }
    int end(int index) const { return registers[static_cast<std::size_t>(index)].end; }
};

// How a pattern reads its haystack: as UTF-8 text, or byte by byte (where `.` is any byte but LF), for
// protocol lines whose data may hold any bytes.
enum class RegexEncoding : std::uint8_t { Utf8, Ascii };

// One compiled pattern (Oniguruma syntax). `options` are Oniguruma's option bits. A compiled pattern is
// only read once made, and the engine searches it from several threads at once, so every Regex of the same
// pattern, options and encoding that lives at the same time shares one compilation: each terminal of the
// process compiles its link patterns (a URL pattern takes a few hundred KB) for its surface and its
// renderer, and they are all alike.
class Regex {
  public:
    static std::expected<Regex, Error> init(std::string_view pattern, std::uint32_t options = 0,
                                            RegexEncoding encoding = RegexEncoding::Utf8);

    Regex(Regex&& other) noexcept = default;
    Regex& operator=(Regex&& other) noexcept = default;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    ~Regex() = default;

    // Searches the whole haystack. No match is the error Mismatch (callers treat it as "not found"); for a
    // UTF-8 pattern, a haystack that is not valid UTF-8 is refused with InvalidCodePointValue. The engine's region is freed
    // before returning, on every path.
    std::expected<RegexRegion, Error> search(std::string_view haystack) const;
    // The same from byte `from` on: anchors and look-behind still see the bytes before it, and the
    // registers are offsets into the whole haystack.
    std::expected<RegexRegion, Error> searchFrom(std::string_view haystack, std::size_t from) const;

    re_pattern_buffer* value() const { return value_.get(); }

  private:
    explicit Regex(std::shared_ptr<re_pattern_buffer> value) : value_(std::move(value)) {}
    std::shared_ptr<re_pattern_buffer> value_;
};

}  // namespace vessa
