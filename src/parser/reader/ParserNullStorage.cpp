#include "parser/reader/ParserNullStorage.h"

// ParserNullStorage is header-only; this unit checks that the header compiles alone.
