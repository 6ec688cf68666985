#pragma once

// Including a lower layer is what layers are for.
#include "low/ok.h"
