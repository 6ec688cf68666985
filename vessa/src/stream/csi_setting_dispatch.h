#pragma once
// The CSI rows that set, save, restore and query modes, apply SGR and key formats, ask for
// reports, set margins, cursor style and protection, drive the keyboard-protocol flag stack
// and select the status display (finals h l m n c p q r s t u }).

#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"

namespace vessa {

// The rows of the finals h l m n c p q r s t u }; false when the final has none of them.
bool dispatchCsiSetting(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce);

}  // namespace vessa
