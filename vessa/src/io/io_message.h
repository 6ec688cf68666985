#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "os/errors.h"
#include "screen/screen.h"
#include "terminal/operations.h"
#include "terminal/size_report.h"

namespace vessa {

// The configuration values the io thread applies; built from a surface's configuration elsewhere. A message
// only carries and releases it.
struct IoDerivedConfig;

// The size record that the surface, the io thread and the renderer share; pixel counts.
struct SurfaceSize {
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
    std::uint32_t cellWidth = 0;
    std::uint32_t cellHeight = 0;
    std::uint32_t paddingTop = 0;
    std::uint32_t paddingBottom = 0;
    std::uint32_t paddingRight = 0;
    std::uint32_t paddingLeft = 0;
    bool operator==(const SurfaceSize&) const = default;
};

// Bytes in a buffer that a message owns, given back with the function that goes with the allocation when
// the message ends, whoever ends it. An empty buffer is never given back.
class OwnedBytes {
  public:
    using Release = void (*)(std::byte* data, std::size_t length);

    OwnedBytes() = default;
    OwnedBytes(std::byte* data, std::size_t length, Release release)
        : data_(data), length_(length), release_(release) {}
    // A copy in a buffer of the C++ heap; OutOfMemory when it cannot be had.
    static std::expected<OwnedBytes, Error> copy(std::span<const std::byte> bytes);
    static std::expected<OwnedBytes, Error> copy(std::string_view text);

    OwnedBytes(OwnedBytes&& other) noexcept { *this = std::move(other); }
    OwnedBytes& operator=(OwnedBytes&& other) noexcept;
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;
    ~OwnedBytes() { reset(); }

    std::span<const std::byte> bytes() const { return {data_, length_}; }
    void reset();

  private:
    std::byte* data_ = nullptr;
    std::size_t length_ = 0;
    Release release_ = nullptr;
};

// A configuration record that a message owns, released with the function that goes with its allocation.
class OwnedConfig {
  public:
    using Release = void (*)(IoDerivedConfig* config);

    OwnedConfig() = default;
    OwnedConfig(IoDerivedConfig* config, Release release) : config_(config), release_(release) {}
    OwnedConfig(OwnedConfig&& other) noexcept { *this = std::move(other); }
    OwnedConfig& operator=(OwnedConfig&& other) noexcept;
    OwnedConfig(const OwnedConfig&) = delete;
    OwnedConfig& operator=(const OwnedConfig&) = delete;
    ~OwnedConfig() { reset(); }

    IoDerivedConfig* get() const { return config_; }
    // Hands the record over to the caller, who releases it from now on.
    IoDerivedConfig* take();
    void reset();

  private:
    IoDerivedConfig* config_ = nullptr;
    Release release_ = nullptr;
};

// The payloads of the message kinds, in kind order.
namespace io_message {
struct ColorSchemeReport {
    bool force = false;
};
struct VisibilityReport {
    bool visible = false;
    bool force = false;
};
struct Crash {};
struct ChangeConfig {
    OwnedConfig config;
};
struct Inspector {
    bool active = false;
};
struct Resize {
    SurfaceSize size;
};
struct SizeReport {
    SizeReportStyle style = SizeReportStyle::TextAreaPixels;
};
struct ClearScreen {
    bool history = false;
};
struct ScrollViewport {
    ScreenScroll request;
};
struct SelectionScroll {
    bool active = false;
};
struct JumpToPrompt {
    std::int64_t delta = 0;
};
struct StartSynchronizedOutput {};
struct LinefeedMode {
    bool enabled = false;
};
struct Focused {
    bool focused = false;
};
// Up to 38 bytes carried in the message itself.
struct WriteSmall {
    static constexpr std::size_t kCapacity = 38;
    std::array<std::byte, kCapacity> data{};
    std::uint8_t len = 0;

    // Only the low 6 bits of the length count, and never past the buffer.
    std::span<const std::byte> bytes() const;
};
// Bytes that stay valid until the io thread has copied them (constant texts).
struct WriteStable {
    std::span<const std::byte> data;
};
struct WriteAlloc {
    OwnedBytes data;
};
}  // namespace io_message

// A message for a surface's io thread; the kind is the index of the payload.
using IoMessage =
    std::variant<io_message::ColorSchemeReport, io_message::VisibilityReport, io_message::Crash,
                 io_message::ChangeConfig, io_message::Inspector, io_message::Resize, io_message::SizeReport,
                 io_message::ClearScreen, io_message::ScrollViewport, io_message::SelectionScroll,
                 io_message::JumpToPrompt, io_message::StartSynchronizedOutput, io_message::LinefeedMode,
                 io_message::Focused, io_message::WriteSmall, io_message::WriteStable,
                 io_message::WriteAlloc>;

// Messages are copied whole into a ring of 64; they stay small.
static_assert(sizeof(IoMessage) <= 48);
static_assert(std::variant_size_v<IoMessage> == 17);

enum class IoMessageKind : std::uint8_t {
    color_scheme_report = 0,
    visibility_report = 1,
    crash = 2,
    change_config = 3,
    inspector = 4,
    resize = 5,
    size_report = 6,
    clear_screen = 7,
    scroll_viewport = 8,
    selection_scroll = 9,
    jump_to_prompt = 10,
    start_synchronized_output = 11,
    linefeed_mode = 12,
    focused = 13,
    write_small = 14,
    write_stable = 15,
    write_alloc = 16,
};

inline IoMessageKind ioMessageKind(const IoMessage& message) {
    return static_cast<IoMessageKind>(message.index());
}

// The write message for `bytes`: carried inline up to 38 bytes, otherwise in an owned copy. OutOfMemory when
// the copy cannot be made.
std::expected<IoMessage, Error> ioWriteMessage(std::span<const std::byte> bytes);
std::expected<IoMessage, Error> ioWriteMessage(std::string_view bytes);

}  // namespace vessa
