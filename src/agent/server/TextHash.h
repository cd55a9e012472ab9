// textHash: h = 31 * h + u over the UTF-16 code units of a text, in wrapping 32-bit arithmetic.
// Record fields "<name>.hash()" carry it, so collectors can key on values without the text.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvent::agent::server {

// Hash of a UTF-8 text as of its UTF-16 form. A byte that does not belong to a well-formed
// sequence counts as U+FFFD (the texts the parser makes are always well-formed).
int32_t textHash(std::string_view utf8);

}  // namespace zarvent::agent::server
