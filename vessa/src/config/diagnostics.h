#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "os/errors.h"

namespace vessa {

struct CliLocation {
    std::uint64_t argument = 0;
    friend bool operator==(const CliLocation&, const CliLocation&) = default;
};

struct FileLocation {
    std::string path;
    std::uint64_t line = 0;  // counting from 1
    friend bool operator==(const FileLocation&, const FileLocation&) = default;
};

// Where a configuration problem came from: nowhere in particular, a command-line argument, or a
// file line.
using DiagnosticLocation = std::variant<std::monostate, CliLocation, FileLocation>;

// One configuration problem. Never fatal: loading carries on with the next input.
struct ConfigDiagnostic {
    DiagnosticLocation location;
    std::string key;  // empty when the problem concerns no key
    std::string message;

    // Appends "<location><key>: <message>" in the shapes of the text form.
    void format(std::string& out) const;
    friend bool operator==(const ConfigDiagnostic&, const ConfigDiagnostic&) = default;
};

// The diagnostics of one configuration with each one's text, built once when it is added.
class DiagnosticList {
  public:
    const std::vector<ConfigDiagnostic>& records() const { return records_; }
    const std::vector<std::string>& texts() const { return texts_; }
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }

    // Appends one record and its text; on OutOfMemory the list is left as it was.
    Error add(ConfigDiagnostic diagnostic);

  private:
    std::vector<ConfigDiagnostic> records_;
    std::vector<std::string> texts_;
};

}  // namespace vessa
