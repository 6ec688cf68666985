#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "input/binding_action.h"
#include "os/errors.h"

namespace vessa {

// Storage for the texts of palette entries: every text kept is a NUL-terminated copy that lives,
// at a fixed address, as long as the store. Nothing is released one by one.
class PaletteTextStore {
  public:
    std::string_view keep(std::string_view text);

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
};

// The form of an entry that the C interface hands out: four NUL-terminated texts.
struct CommandPaletteCEntry {
    const char* action_name = "";
    const char* action = "";  // the action in keybind text form
    const char* title = "";
    const char* description = "";
};

struct CommandPaletteList;

// One command of a host's command palette. The texts are NUL-terminated and belong to the list
// that holds the entry (or are constants, for the built-in entries).
struct CommandPaletteEntry {
    std::string_view title;
    std::string_view description;
    BindingAction action;

    // One command-palette-entry input: absent or empty brings back the built-in entries, "clear"
    // empties the list, anything else is one entry text appended with its C form. A failed value
    // leaves the list as it was.
    static Error parseListValue(CommandPaletteList& list, std::optional<std::string_view> value);
    // Replaces the list by the built-in entries; on OutOfMemory the list is left empty.
    static Error initDefaults(CommandPaletteList& list);
    // "title:T,description:D,action:A" (any order; values may be double-quoted with escapes).
    // InvalidValue, or an error of the comma splitter.
    static std::expected<CommandPaletteEntry, Error> parse(PaletteTextStore& store, std::string_view value);
    static Error parseField(PaletteTextStore& store, CommandPaletteEntry& entry, std::string_view key,
                            std::optional<std::string_view> value);
    // The C form: the entry's own title and description, the action's name and its text form kept
    // in the store. InvalidValue for an action without a text form (cursor_key).
    static std::expected<CommandPaletteCEntry, Error> fromAction(const CommandPaletteEntry& entry,
                                                                 PaletteTextStore& store);
};

// The value of the command-palette-entry key: the entries and, at the same index, their C forms.
// A copy is a deep clone: its texts and C forms point into its own store.
struct CommandPaletteList {
    std::vector<CommandPaletteEntry> entries;
    std::vector<CommandPaletteCEntry> cEntries;
    PaletteTextStore texts;

    CommandPaletteList() = default;
    CommandPaletteList(const CommandPaletteList& other);
    CommandPaletteList& operator=(const CommandPaletteList& other);
    CommandPaletteList(CommandPaletteList&&) noexcept = default;
    CommandPaletteList& operator=(CommandPaletteList&&) noexcept = default;

    Error parse(std::optional<std::string_view> text) {
        return CommandPaletteEntry::parseListValue(*this, text);
    }
    friend bool operator==(const CommandPaletteList& a, const CommandPaletteList& b);
};

// The 91 built-in entries, ordered by title without regard to letter case.
std::span<const CommandPaletteEntry> builtinPaletteEntries();

}  // namespace vessa
