#include "config/diagnostics.h"

#include <new>

#include <fmt/format.h>

namespace vessa {

namespace {

// Drops C0 controls (NUL included), DEL and the UTF-8 forms of the C1 controls from `out` after `start`:
// a diagnostic quotes the file's bytes, and printed to a terminal they could otherwise inject sequences,
// or a NUL could cut the text short for a C reader.
void dropControls(std::string& out, std::size_t start) {
    std::size_t kept = start;
    for (std::size_t i = start; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        if (byte == 0xC2 && i + 1 < out.size()) {
            const auto next = static_cast<unsigned char>(out[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out[kept++] = out[i];
    }
    out.resize(kept);
}

}  // namespace

void ConfigDiagnostic::format(std::string& out) const {
    const std::size_t start = out.size();
    auto writer = std::back_inserter(out);
    if (const auto* cli = std::get_if<CliLocation>(&location)) {
        fmt::format_to(writer, "cli:{}:", cli->argument);
    } else if (const auto* file = std::get_if<FileLocation>(&location)) {
        fmt::format_to(writer, "{}:{}:", file->path, file->line);
    }
    if (!key.empty()) {
        out += key;
        out += ": ";
    } else if (!std::holds_alternative<std::monostate>(location)) {
        out += ' ';
    }
    out += message;
    dropControls(out, start);
}

Error DiagnosticList::add(ConfigDiagnostic diagnostic) {
    try {
        // Reserve both lists first so that the two appends below cannot fail halfway.
        records_.reserve(records_.size() + 1);
        texts_.reserve(texts_.size() + 1);
        std::string text;
        diagnostic.format(text);
        records_.push_back(std::move(diagnostic));
        texts_.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    return Error::None;
}

}  // namespace vessa
