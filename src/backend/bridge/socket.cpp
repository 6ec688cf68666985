#include "backend/bridge/socket.h"

#include <unistd.h>

namespace wendlow::backend::bridge {

void Socket::close() {
    // close is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace wendlow::backend::bridge
