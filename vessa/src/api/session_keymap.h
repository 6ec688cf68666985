#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "input/keymap.h"

struct xkb_keymap;

namespace vessa {

// The session's keyboard layout as the host handed it over (XKB keymap text), compiled, with the comma lists of
// layout and variant names its layouts answer to.
class SessionKeymap {
  public:
    SessionKeymap() = default;
    ~SessionKeymap();
    SessionKeymap(const SessionKeymap&) = delete;
    SessionKeymap& operator=(const SessionKeymap&) = delete;

    // Replaces what was kept; text that does not compile keeps nothing (logged).
    void set(std::string_view text);
    // Hands the kept keymap to an app's layout state, which loads it on first use.
    void applyTo(Keymap& keymap) const;
    bool present() const;

    // "us,de" and ",": for each layout its rules name, found from the layout's name.
    static void layoutNames(xkb_keymap* keymap, std::string& layouts, std::string& variants);

  private:
    mutable std::mutex mutex_;
    xkb_keymap* keymap_ = nullptr;
    std::string layouts_;
    std::string variants_;
};

// The process's one session keymap, which vessa_set_keymap fills.
SessionKeymap& sessionKeymap();

}  // namespace vessa
