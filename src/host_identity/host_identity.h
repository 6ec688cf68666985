#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The computer's name as the pairing payload shows it to the phone.
namespace wendlow::host_identity {

// Trims Unicode white space, drops one trailing ".local", trims again; refuses an empty name, one of 256
// bytes or more, and one holding a control character (U+0000-U+001F, U+007F-U+009F).
std::optional<std::string> clean_hostname(std::string_view name);

// Where a name may come from, in the order they are asked; each answers nothing when it fails.
struct HostNameSources {
    std::function<std::optional<std::string>()> system_name;         // gethostname
    std::function<std::optional<std::string>()> hostname_file;       // /etc/hostname
    std::function<std::optional<std::string>()> hostname_variable;   // $HOSTNAME
};

HostNameSources system_host_name_sources();

// The first source whose answer survives `clean_hostname`, else "unknown-host".
std::string host_name(const HostNameSources& sources);
std::string host_name();

}  // namespace wendlow::host_identity
