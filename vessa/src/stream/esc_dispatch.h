#pragma once
// ESC sequences and C1 controls (as ESC and the byte minus 0x40) to handler operations.

#include "stream/log_once_set.h"
#include "stream/parser.h"
#include "stream/stream_handler.h"

namespace vessa {

void dispatchEsc(SequenceHandler& h, const EscCommand& command, LogOnceSet& logOnce);

}  // namespace vessa
