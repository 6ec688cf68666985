// The remote host's bootstrap output and ssh's standard error are outside input: any bytes must give a
// result or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/ssh/bootstrap.h"
#include "backend/ssh/ssh_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)wendlow::backend::ssh::parse_bootstrap(bytes);
    (void)wendlow::backend::ssh::parse_server_status(bytes);
    (void)wendlow::backend::ssh::check_socket_path(bytes);
    (void)wendlow::backend::ssh::quoted(bytes);
    (void)wendlow::backend::ssh::diagnostic_text(bytes);
    return 0;
}
