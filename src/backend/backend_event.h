#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/workspace.h"

namespace wendlow::backend {

// What a backend's poll hands the window.
struct BackendEvent {
    // A whole new model, with the pane the last command created when there is one.
    struct Model {
        model::WorkspaceGroup model;
        std::optional<std::uint64_t> focus;
        bool operator==(const Model&) const = default;
    };
    // Set while the server cannot be reached; empty once it is reached again.
    struct Connection {
        std::optional<std::string> text;
        bool operator==(const Connection&) const = default;
    };
    // A status line text, typically a command's error.
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };

    using Variant = std::variant<Model, Connection, Message>;
    Variant value;

    template <typename T>
        requires std::constructible_from<Variant, T>
    BackendEvent(T event) : value(std::move(event)) {}
    bool operator==(const BackendEvent&) const = default;
};

}  // namespace wendlow::backend
