#pragma once
// Complete CSI sequences to handler operations: the cursor, editing, erase and tab rows here,
// the mode, report and setting rows in csi_setting_dispatch. Every form not accepted is logged
// (scope stream) and dropped; the dispatcher keeps no state.

#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"

namespace vessa {

void dispatchCsi(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce);

}  // namespace vessa
