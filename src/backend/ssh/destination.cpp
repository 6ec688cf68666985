/*
 * Accepts an SSH destination only when it is non-empty, does not start with '-', and consists
 * entirely of ASCII letters, digits and the characters "@%_+.:/=[],-". Any other input gets the
 * same fixed refusal text.
 */
#include "backend/ssh/destination.h"

namespace wendlow::backend::ssh {
namespace {

constexpr std::string_view kRefusal =
    "Invalid SSH destination: use an SSH config alias, user@host, or ssh:// URI (put SSH options in ~/.ssh/config)";

bool allowed(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("@%_+.:/=[],-").find(c) != std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> validate_destination(std::string_view destination) {
    if (destination.empty() || destination.front() == '-') return std::unexpected(std::string(kRefusal));
    for (char c : destination) {
        if (!allowed(c)) return std::unexpected(std::string(kRefusal));
    }
    return {};
}

}  // namespace wendlow::backend::ssh
