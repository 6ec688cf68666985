#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "config/diagnostics.h"
#include "os/errors.h"

namespace vessa {

// Turns the lines of a configuration file ("key = value") into inputs written like command-line
// options ("--key=value"). Blank lines and lines starting with '#' are skipped; a value in double
// quotes loses them. Reading stops at a line longer than kMaxLine bytes or at a read error.
class ConfigLineIterator {
  public:
    static constexpr std::size_t kMaxLine = 4094;

    ConfigLineIterator(std::istream& reader, std::string path) : reader_(reader), path_(std::move(path)) {}

    // The next input, valid until the next call, or none at the end.
    std::optional<std::string_view> next();

    const std::string& path() const { return path_; }
    // The 1-based number of the line that gave the last input.
    std::uint64_t line() const { return line_; }
    // The file and line of the last input; none without a path.
    DiagnosticLocation location() const;

    // After the end: why the rest of the file was not read, if it was cut short.
    std::optional<ConfigDiagnostic> stopDiagnostic() const;

  private:
    enum class ReadResult : std::uint8_t { Line, End, TooLong, Failed };
    ReadResult readLine(std::size_t& length);

    std::istream& reader_;
    std::string path_;
    std::uint64_t line_ = 0;
    Error stopError_ = Error::None;
    std::array<char, 4096> buffer_{'-', '-'};
};

}  // namespace vessa
