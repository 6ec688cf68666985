#pragma once

// The checker must report the second include: it reaches up the stack.
#include "low/ok.h"
#include "high/top.h"
