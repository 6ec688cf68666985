#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/binding_set.h"
#include "os/errors.h"

namespace vessa {

// The value of the `keybind` configuration key: the root bindings and named key tables. Every
// keybind line is one parseValue call; later lines add to, replace or remove what came before.
class Keybinds {
  public:
    struct KeyTable {
        std::string name;
        BindingSet set;
    };

    BindingSet root;
    std::vector<KeyTable> tables;  // in the order they were first named
    // The table that took the most recent table binding; a following chain= continues there.
    std::optional<std::string> lastTable;

    Keybinds() = default;
    // A copy is a deep clone that owns its texts; like any clone it has no last table and no chain parent.
    Keybinds(const Keybinds& other);
    Keybinds& operator=(const Keybinds& other);
    Keybinds(Keybinds&&) noexcept = default;
    Keybinds& operator=(Keybinds&&) noexcept = default;

    // One keybind value; none at all is ValueRequired. A failed value leaves the bindings as they
    // were, apart from a key table it created.
    Error parseValue(std::optional<std::string_view> value);
    // Forgets everything and puts the default bindings.
    Error initDefault();

    const BindingSet* table(std::string_view name) const;

    // Empty when every set is sound; else what is wrong. For tests and fuzzing.
    std::string checkInvariants() const;

    // The configuration's value interface.
    Error parse(std::optional<std::string_view> value) { return parseValue(value); }
    friend bool operator==(const Keybinds& a, const Keybinds& b);

  private:
    BindingSet* findTable(std::string_view name);
};

// The default bindings in the order they are put: trigger text, action text, performable.
struct DefaultBinding {
    std::string_view trigger;
    std::string_view action;
    bool performable = false;
};
std::span<const DefaultBinding> defaultBindings();

}  // namespace vessa
