#include "font/sprite/legacy_lines.h"
