#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "backend/backend_config.h"

namespace wendlow::windows {

// Which of the three window looks a backend configuration gets.
enum class BackendKind : std::uint8_t { Shell = 0, Fennet = 1, SshRemoteFennet = 2 };

BackendKind backend_kind(const backend::WorkspaceGroupBackendConfig& config);

// The colours every window draws with: 0x00RRGGBB words, except the dialog backdrop, which is read as
// red, green, blue, alpha from the most significant byte down.
struct WorkspaceGroupWindowStyle {
    static constexpr std::size_t kSlots = 63;
    // The colours the drawing code names.
    static constexpr std::size_t kWindowBackground = 16;
    static constexpr std::size_t kText = 17;
    static constexpr std::size_t kButtonBackground = 52;
    static constexpr std::size_t kButtonHovered = 53;
    static constexpr std::size_t kDialogBackdrop = 57;

    std::array<std::uint32_t, kSlots> colours{};

    std::uint32_t operator[](std::size_t slot) const { return colours[slot]; }
    bool operator==(const WorkspaceGroupWindowStyle&) const = default;

    static WorkspaceGroupWindowStyle for_kind(BackendKind kind);
    static WorkspaceGroupWindowStyle for_config(const backend::WorkspaceGroupBackendConfig& config) {
        return for_kind(backend_kind(config));
    }
};

}  // namespace wendlow::windows
