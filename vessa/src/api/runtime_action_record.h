#pragma once

#include "surface/runtime_action.h"
#include "vessa.h"

namespace vessa {

// The host's record of an internal action: only the payload bytes the tag defines, the rest zero.
vessa_action_s runtimeActionFromInternal(const InternalAction& action);

}  // namespace vessa
