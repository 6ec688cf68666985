#include "font/sprite/legacy_supplement.h"
