#include "config/diagnostics.h"

#include <new>

#include <fmt/format.h>

#include "unicode/utf8.h"

namespace vessa {

namespace {

// Drops C0 controls (NUL included), DEL and the C1 controls from `out` after `start`: a diagnostic quotes
// the file's bytes, and printed to a terminal they could otherwise inject sequences, or a NUL could cut the
// text short for a C reader. C1 controls come as UTF-8 (C2 80 to C2 9F) or as lone bytes 80 to 9F, which a
// terminal that reads 8-bit controls takes for CSI, OSC and the rest; the same bytes inside a well-formed
// sequence are its continuation bytes and stay.
void dropControls(std::string& out, std::size_t start) {
    std::size_t kept = start;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    for (std::size_t i = start; i < out.size();) {
        const std::uint8_t byte = bytes[i];
        if (byte < 0x80) {
            if (byte >= 0x20 && byte != 0x7F) out[kept++] = out[i];
            ++i;
            continue;
        }
        const std::size_t length = MaximalSubpart(bytes + i, out.size() - i);
        const bool wellFormed = length > 1 && length == utf8SequenceLength(byte);
        if (wellFormed) {
            const bool c1 = byte == 0xC2 && bytes[i + 1] <= 0x9F;
            if (!c1) {
                for (std::size_t k = 0; k < length; ++k) out[kept++] = out[i + k];
            }
        } else {
            for (std::size_t k = 0; k < length; ++k) {
                if (bytes[i + k] < 0x80 || bytes[i + k] > 0x9F) out[kept++] = out[i + k];
            }
        }
        i += length;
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
