#include "config/diagnostics.h"

#include <new>

#include <fmt/format.h>

namespace vessa {

void ConfigDiagnostic::format(std::string& out) const {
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
