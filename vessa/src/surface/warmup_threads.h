#pragma once

#include <expected>

#include "os/errors.h"

namespace vessa {

// Starts one detached thread (16 MiB stack, 16 KiB guard) that runs `body` on a 256 KiB alternate signal
// stack of its own and ends. SystemResources when the system cannot start it, Unexpected otherwise.
std::expected<void, Error> spawnWarmupThread(void (*body)());

// At app creation: the font warm-up, then the renderer warm-up; a thread that cannot start is logged and
// skipped. Neither touches the app.
void startWarmupThreads();

}  // namespace vessa
