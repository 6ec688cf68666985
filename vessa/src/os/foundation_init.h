#pragma once

#include <expected>

#include "os/errors.h"

namespace vessa {

// The base layer's part of the library's one-time global initialisation: the log destinations from
// VESSA_LOG, then the locale (LANG, LANGUAGE and the C locale), then the regular-expression engine.
//
// Contract: it runs once, before the process starts any other thread, because the locale set-up changes
// the environment (setenv is not safe while another thread may read it). Debug builds stop on a call made
// with a second thread alive. Nothing is logged before it ran.
std::expected<void, Error> initFoundation();

}  // namespace vessa
