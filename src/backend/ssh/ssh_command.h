#pragma once

#include <string>
#include <string_view>

#include "backend/ssh/ssh_process.h"

namespace wendlow::backend::ssh {

// ssh without prompts, agents, multiplexing, local commands or X11, failing fast on an unknown host key.
Command ssh_command(std::string program);

// The shell script run on the remote host: finds fennet, readies its client bridge and prints its status
// after a marker line, then whether FENNET_SOCKET_PATH is set and FENNET_CLIENT_SOCKET_PATH, NUL-separated.
std::string_view bootstrap_script();

// The remote command line that runs the script with sh, whatever the login shell is.
std::string bootstrap_remote_command();

}  // namespace wendlow::backend::ssh
