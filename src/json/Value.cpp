#include "json/Value.h"

// Value is header-only; this unit keeps the library non-empty and checks the header compiles alone.
