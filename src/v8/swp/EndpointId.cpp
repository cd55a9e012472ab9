/*
 * Formats an endpoint number as hexadecimal text; -1 gives "ffffffff", which fits the 16-byte
 * buffer with its terminator.
 */
#include "v8/swp/EndpointId.h"

#include <cstdio>

namespace zarvent::v8::swp {

std::string EndpointId::toString() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(id_));
  return buf;
}

}  // namespace zarvent::v8::swp
