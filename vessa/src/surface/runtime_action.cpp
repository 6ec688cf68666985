/*
 * Forwards each action to the host's performAction and returns its answer unchanged.
 */
#include "surface/runtime_action.h"

#include "surface/app_host.h"

namespace vessa {

bool performRuntimeAction(AppHost& host, InternalTarget target, const InternalAction& action) {
    return host.performAction(target, action);
}

}  // namespace vessa
