#include "os/errors.h"

#include <array>

namespace vessa {

namespace {
constexpr std::array kNames{
    std::string_view{"None"},
    std::string_view{"OutOfMemory"},
    std::string_view{"ValueRequired"},
    std::string_view{"InvalidField"},
    std::string_view{"InvalidValue"},
    std::string_view{"InvalidFormat"},
    std::string_view{"InvalidCharacter"},
    std::string_view{"Overflow"},
    std::string_view{"MissingUnit"},
    std::string_view{"TooManyArguments"},
    std::string_view{"UnclosedQuote"},
    std::string_view{"UnfinishedEscape"},
    std::string_view{"IllegalEscape"},
    std::string_view{"InvalidString"},
    std::string_view{"Utf8CannotEncodeSurrogateHalf"},
    std::string_view{"NotImplemented"},
    std::string_view{"InvalidMod"},
    std::string_view{"ReadFailed"},
    std::string_view{"WriteFailed"},
};
static_assert(kNames.size() == static_cast<std::size_t>(Error::WriteFailed) + 1);
}  // namespace

std::string_view errorName(Error error) {
    auto index = static_cast<std::size_t>(error);
    return index < kNames.size() ? kNames[index] : std::string_view{"Unknown"};
}

}  // namespace vessa
