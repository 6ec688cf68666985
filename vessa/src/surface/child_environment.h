#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "io/env_map.h"

namespace vessa {

// The environment a surface's child starts from: the library process's (as captured at start, "NAME=value"
// entries) without the variables that belong to the process's own launch, without VESSA_LOG, and with
// VESSA_SURFACE_ID naming the surface. `parentProcessId` 1 means the process was launched by the system
// rather than from a shell, whose LANGUAGE would not be the user's choice.
EnvMap childEnvironment(const std::vector<std::string>& processEnvironment, pid_t parentProcessId,
                        std::uint64_t surfaceId);

// "0x" and 16 lowercase hexadecimal digits.
std::string surfaceIdText(std::uint64_t surfaceId);

}  // namespace vessa
