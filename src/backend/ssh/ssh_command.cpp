/*
 * Builds the fixed ssh invocation and the remote command line that runs the bootstrap script,
 * whose output parse_bootstrap reads.
 */
#include "backend/ssh/ssh_command.h"

#include "backend/shell_quote.h"

namespace wendlow::backend::ssh {

Command ssh_command(std::string program) {
    // -T asks for no terminal and BatchMode forbids prompts. -S none with ControlMaster and
    // ControlPersist off keeps shared connections out. RemoteCommand=none and
    // PermitLocalCommand=no stop the user's config from adding commands.
    return Command{std::move(program),
                   {"-T",
                    "-o",
                    "BatchMode=yes",
                    "-o",
                    "StrictHostKeyChecking=yes",
                    "-o",
                    "ConnectTimeout=10",
                    "-o",
                    "ConnectionAttempts=1",
                    "-o",
                    "ServerAliveInterval=15",
                    "-o",
                    "ServerAliveCountMax=3",
                    "-S",
                    "none",
                    "-o",
                    "ControlMaster=no",
                    "-o",
                    "ControlPersist=no",
                    "-o",
                    "ForkAfterAuthentication=no",
                    "-o",
                    "PermitLocalCommand=no",
                    "-o",
                    "RemoteCommand=none",
                    "-o",
                    "ForwardAgent=no",
                    "-o",
                    "ForwardX11=no"}};
}

// fennet is looked up in PATH, then in fixed places, and the script exits 127 if it is missing. A
// failing bridge ends the script with its status before the marker is printed.
// ${FENNET_SOCKET_PATH+x} prints x whenever the variable is set, even to empty, and each field
// ends in a NUL, giving parse_bootstrap its four pieces.
std::string_view bootstrap_script() {
    return "\n"
           "fennet_exe=$(command -v fennet) || fennet_exe=\n"
           "if [ -z \"$fennet_exe\" ]; then\n"
           "    for p in \"$HOME/.local/bin/fennet\" \"$HOME/.cargo/bin/fennet\" /usr/local/bin/fennet "
           "/opt/homebrew/bin/fennet; do\n"
           "        if [ -x \"$p\" ]; then fennet_exe=$p; break; fi\n"
           "    done\n"
           "fi\n"
           "if [ -z \"$fennet_exe\" ]; then\n"
           "    printf '%s\\n' 'Fennet is not installed or cannot be found in PATH or common installation "
           "locations.' >&2\n"
           "    exit 127\n"
           "fi\n"
           "\"$fennet_exe\" remote-client-bridge </dev/null >/dev/null || exit\n"
           "printf '\\nWENDLOW_SSH_REMOTE_FENNET_V1\\n'\n"
           "\"$fennet_exe\" status server --json || exit\n"
           "printf '\\000%s\\000%s\\000' \"${FENNET_SOCKET_PATH+x}\" \"${FENNET_CLIENT_SOCKET_PATH-}\"\n";
}

std::string bootstrap_remote_command() {
    return "sh -c " + shell_quote(bootstrap_script());
}

}  // namespace wendlow::backend::ssh
