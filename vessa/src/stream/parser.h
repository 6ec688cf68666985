#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "stream/osc/osc_parser.h"
#include "stream/parse_table.h"

namespace vessa {

class LogScope;

// The slices of the three commands point into the parser; they are valid only
// while the action is delivered.

struct CsiCommand {
    std::string_view intermediates;      // private markers and intermediates, in arrival order
    std::span<const std::uint16_t> params;
    std::uint32_t params_sep = 0;         // bit i: parameter i was followed by ':'
    std::uint8_t final = 0;
};

struct EscCommand {
    std::string_view intermediates;
    std::uint8_t final = 0;
};

struct DcsCommand {
    std::string_view intermediates;
    std::span<const std::uint16_t> params;
    std::uint8_t final = 0;

    // For log lines: ".{ .intermediates = { 43 }, .params = { }, .final = 113 }".
    void format(fmt::memory_buffer& out) const;
};

// A DEC-style VT parser driven by PARSER_TRANSITION_TABLE. It works on bytes
// (text is decoded by the stream before it), owns no heap memory and never
// fails: malformed input only costs log lines and dropped sequences.
struct Parser {
    static constexpr std::size_t kMaxIntermediates = 4;
    static constexpr std::size_t kMaxParams = 24;

    struct Print { std::uint32_t code_point; };
    struct Execute { std::uint8_t byte; };
    struct OscDispatch { const OscCommand* command; };
    struct DcsHook { DcsCommand command; };
    struct DcsPut { std::uint8_t byte; };
    struct DcsUnhook {};
    struct ApcStart {};
    struct ApcPut { std::uint8_t byte; };
    struct ApcEnd {};
    // The alternatives are in the order of the action tags: print, execute,
    // csi_dispatch, esc_dispatch, osc_dispatch, dcs_hook, dcs_put, dcs_unhook,
    // apc_start, apc_put, apc_end.
    using Action = std::variant<Print, Execute, CsiCommand, EscCommand, OscDispatch, DcsHook, DcsPut, DcsUnhook,
                                ApcStart, ApcPut, ApcEnd>;

    // Delivered in this order; any of them may be absent.
    struct Actions {
        std::optional<Action> exit;
        std::optional<Action> transition;
        std::optional<Action> entry;
    };

    ParserState state = ParserState::ground;
    std::array<char, kMaxIntermediates> intermediates{};
    std::uint8_t intermediates_len = 0;
    std::array<std::uint16_t, kMaxParams> params{};
    std::uint8_t params_len = 0;
    std::uint32_t params_sep = 0;
    std::uint16_t param_acc = 0;
    bool param_acc_used = false;
    OscParser osc;

    // One byte through the state machine. The state is already updated when
    // the actions are returned.
    Actions next(std::uint8_t byte);

    // Entry action of escape, csi_entry and dcs_entry.
    void clear() {
        intermediates_len = 0;
        params_len = 0;
        params_sep = 0;
        param_acc = 0;
        param_acc_used = false;
    }

    // Collects an intermediate or private marker; a fifth one is logged and dropped.
    void collect(std::uint8_t byte) {
        if (intermediates_len >= kMaxIntermediates) {
            logIntermediatesOverflow();
            return;
        }
        intermediates[intermediates_len++] = static_cast<char>(byte);
    }

    // One parameter byte: a digit, ';' or ':'.
    void param(std::uint8_t byte) {
        std::uint16_t acc = param_acc;
        bool used = param_acc_used;
        paramStep(byte, acc, used);
        param_acc = acc;
        param_acc_used = used;
    }

    // The parameter bytes at the start of `bytes`, each as `param` takes it, with the parameter
    // being read kept out of memory until the run ends. Returns how many bytes were taken.
    std::size_t paramRun(std::span<const std::uint8_t> bytes) {
        std::uint16_t acc = param_acc;
        bool used = param_acc_used;
        std::size_t i = 0;
        for (; i < bytes.size() && isParamByte(bytes[i]); ++i) paramStep(bytes[i], acc, used);
        param_acc = acc;
        param_acc_used = used;
        return i;
    }

    static bool isParamByte(std::uint8_t byte) { return (byte >= '0' && byte <= '9') || byte == ';' || byte == ':'; }

    // Appends the parameter being read when a digit was seen since the last separator.
    void completePendingParam() {
        if (!param_acc_used || params_len >= kMaxParams) return;
        params[params_len++] = param_acc;
    }

    // The command that the final byte completes, or nothing when the sequence is refused: past
    // 24 parameters, or with ':' outside SGR (logged under `log`).
    std::optional<CsiCommand> completeCsi(std::uint8_t final, const LogScope& log) {
        // 24 separators mean a 25th parameter, even an empty one.
        if (params_len >= kMaxParams) return std::nullopt;
        completePendingParam();
        if (final != 'm' && params_sep != 0) {
            logSeparatorsOutsideSgr(final, log);
            return std::nullopt;
        }
        return csiCommand(final);
    }

    std::string_view intermediatesView() const { return {intermediates.data(), intermediates_len}; }
    CsiCommand csiCommand(std::uint8_t final) const {
        return {intermediatesView(), {params.data(), params_len}, params_sep, final};
    }

    // For the inspector and its log lines: the action in a structure-literal style with its
    // lists elided, e.g. "terminal.Parser.Action{ .execute = 0xa }". Throws std::bad_alloc when
    // the buffer cannot grow; what was written stays.
    static void formatAction(fmt::memory_buffer& out, const Action& action);
    // "'A' (U+41)"; a value that is no scalar is shown as U+FFFD between the quotes.
    static void formatCodepoint(fmt::memory_buffer& out, std::uint32_t codePoint);

private:
    std::optional<Action> csiDispatch(std::uint8_t final);
    // With every slot filled the byte is dropped; the sequence is then refused at its final byte.
    void paramStep(std::uint8_t byte, std::uint16_t& acc, bool& used) {
        if (params_len >= kMaxParams) return;
        if (byte == ';' || byte == ':') {
            params[params_len] = acc;
            if (byte == ':') params_sep |= 1u << params_len;
            ++params_len;
            acc = 0;
            used = false;
            return;
        }
        // Saturate rather than wrap: 99999 means "as far as possible", never 34463.
        const std::uint32_t scaled = std::uint32_t{acc} * 10 + (byte - '0');
        acc = static_cast<std::uint16_t>(scaled > 65535 ? 65535 : scaled);
        used = true;
    }
    void logSeparatorsOutsideSgr(std::uint8_t final, const LogScope& log) const;
    static void logIntermediatesOverflow();
};

}  // namespace vessa

// "ESC ", the intermediates, a blank and the final byte: ESC ( B is "ESC ( B".
template <>
struct fmt::formatter<vessa::EscCommand> : fmt::formatter<std::string_view> {
    auto format(const vessa::EscCommand& command, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "ESC {} {}", command.intermediates, static_cast<char>(command.final));
    }
};

// "ESC [ ", the intermediates, " { ", the parameters joined by ", ", " } " and
// the final byte: CSI ? 25 h is "ESC [ ? { 25 } h".
template <>
struct fmt::formatter<vessa::CsiCommand> : fmt::formatter<std::string_view> {
    auto format(const vessa::CsiCommand& command, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "ESC [ {} {{ {} }} {}", command.intermediates,
                              fmt::join(command.params, ", "), static_cast<char>(command.final));
    }
};
