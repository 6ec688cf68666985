/*
 * Wraps each model edit a window can ask its backend for in one value type. Twelve plain structs,
 * one per edit, are the alternatives of a single variant, and an implicit constructor lets a
 * caller pass any of those structs where a BackendCommand is expected. Equality compares the held
 * alternative and its fields, so two commands match only when they are the same kind with equal
 * members.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/workspace.h"

namespace wendlow::backend {

// One model edit that a window hands its backend. Ids are the model's ids.
struct BackendCommand {
    struct NewWorkspace {
        std::string directory;
        std::optional<std::uint64_t> source_workspace;
        bool operator==(const NewWorkspace&) const = default;
    };
    struct NewTab {
        std::string directory;
        std::optional<std::uint64_t> workspace;
        bool operator==(const NewTab&) const = default;
    };
    struct SplitPane {
        std::uint64_t pane = 0;
        model::Axis axis = model::Axis::Horizontal;
        std::string directory;
        bool operator==(const SplitPane&) const = default;
    };
    struct ClosePanes {
        std::vector<std::uint64_t> panes;
        bool operator==(const ClosePanes&) const = default;
    };
    struct CloseTab {
        std::uint64_t tab = 0;
        bool operator==(const CloseTab&) const = default;
    };
    struct MoveTab {
        std::uint64_t tab = 0;
        bool right = false;
        bool operator==(const MoveTab&) const = default;
    };
    struct CloseWorkspace {
        std::uint64_t workspace = 0;
        bool operator==(const CloseWorkspace&) const = default;
    };
    struct RenameWorkspace {
        std::uint64_t workspace = 0;
        std::string name;
        bool operator==(const RenameWorkspace&) const = default;
    };
    struct RenameTab {
        std::uint64_t tab = 0;
        std::string name;
        bool operator==(const RenameTab&) const = default;
    };
    // The ratio is one half when a caller leaves it unset.
    struct SetSplitRatio {
        std::uint64_t split = 0;
        float ratio = 0.5f;
        bool operator==(const SetSplitRatio&) const = default;
    };
    struct EqualizeTab {
        std::uint64_t tab = 0;
        bool operator==(const EqualizeTab&) const = default;
    };
    struct ZoomPane {
        std::uint64_t pane = 0;
        bool zoomed = false;
        bool operator==(const ZoomPane&) const = default;
    };

    using Variant = std::variant<NewWorkspace, NewTab, SplitPane, ClosePanes, CloseTab, MoveTab, CloseWorkspace,
                                 RenameWorkspace, RenameTab, SetSplitRatio, EqualizeTab, ZoomPane>;
    Variant value;

    // The constraint admits only types the variant itself can be built from, so a struct outside
    // the list fails to compile here. It also keeps this template out of overload resolution for a
    // non-const BackendCommand argument, where it would otherwise be a better match than the copy
    // constructor.
    template <typename T>
        requires std::constructible_from<Variant, T>
    BackendCommand(T command) : value(std::move(command)) {}
    bool operator==(const BackendCommand&) const = default;
};

}  // namespace wendlow::backend
