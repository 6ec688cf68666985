/*
 * Turns another record's replay steps into a stream of inputs for Config::replay, which passes
 * them to loadIter. Plain and "-e" steps yield their text. A conditional step yields only when
 * every one of its conditions holds for the target's conditional state. Expand and diagnostic
 * steps act on the target during the walk and yield nothing. Failures in those steps are logged as
 * warnings and the walk goes on.
 */
#include "config/replay_iterator.h"

#include <new>

#include "config/config_load.h"
#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kReplayIteratorLog{"config"};

}  // namespace

std::optional<std::string_view> ReplayIterator::next() {
    while (index < steps.size()) {
        // The index moves past the step before it is handled, so a step whose input was returned
        // is not seen again on the next call.
        const ReplayStep& step = steps[index++];
        switch (step.kind) {
            case ReplayStep::Kind::Arg:
                return step.arg;
            case ReplayStep::Kind::DashE:
                return "-e";
            case ReplayStep::Kind::ConditionalArg: {
                bool holds = true;
                // An empty condition list leaves holds true, so such a step always yields its
                // input.
                for (const ReplayCondition& condition : step.conditions) {
                    if (!condition.holds(target._conditional_state)) {
                        holds = false;
                        break;
                    }
                }
                if (holds) return step.arg;
                break;
            }
            case ReplayStep::Kind::Expand:
                // Expansion runs at this point of the pull loop, so it reaches only paths from
                // inputs that were already yielded and loaded.
                if (Error error = target.expandPaths(step.arg, *state); error != Error::None)
                    kReplayIteratorLog.warning("error expanding paths err={}", error);
                break;
            case ReplayStep::Kind::Diagnostic: {
                // The source step is left untouched. A failed allocation while copying drops only
                // this diagnostic.
                ConfigDiagnostic copy;
                try {
                    copy = step.diagnostic;
                } catch (const std::bad_alloc&) {
                    kReplayIteratorLog.warning("error cloning diagnostic err={}", Error::OutOfMemory);
                    break;
                }
                // Recorded again, so that a rebuild of the rebuilt record keeps it too.
                if (Error error = config_load::addRecordedDiagnostic(target, std::move(copy)); error != Error::None)
                    kReplayIteratorLog.warning("error appending diagnostic err={}", error);
                break;
            }
        }
    }
    return std::nullopt;
}

// The yielded inputs go through the normal input loop, so the target records them as its own plain
// steps.
Error Config::replay(ReplayIterator& inputs) {
    return loadIter(inputs);
}

}  // namespace vessa
