#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct xkb_keymap;

namespace vessa {

enum class KeyboardLayoutKind : std::uint8_t { us = 1, us_international = 2 };

// The keyboard layout of the session, kept by the embedding app and shared by its surfaces. It tells whether
// alt may act as alt for key encoding: any kind means it does.
class Keymap {
  public:
    Keymap() = default;
    ~Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    // The embedder hands over the session's keymap and the rule names it was compiled from: comma lists of
    // layouts and variants, one entry per layout ("us,ru" and ",phonetic"). A reference is taken. Only the
    // keymap of the first successful load is used from then on.
    void setSessionKeymap(xkb_keymap* keymap, std::string_view layouts, std::string_view variants);
    // The session's active layout (the effective group of its xkb state).
    void setActiveLayout(std::uint32_t index) { activeLayout_ = index; }

    // Loads the session's keymap on the first call that finds one, then answers from the kept keymap's active
    // layout. Without a usable keymap: a warning on each call and no kind.
    std::optional<KeyboardLayoutKind> loadCurrentLayout();

    bool loaded() const { return kept_ != nullptr; }

  private:
    struct Source {
        xkb_keymap* keymap = nullptr;
        std::string layouts;
        std::string variants;
    };
    static void release(Source& source);

    Source session_;
    xkb_keymap* kept_ = nullptr;
    std::string keptLayouts_;
    std::string keptVariants_;
    std::uint32_t activeLayout_ = 0;
};

}  // namespace vessa
