#include "enterprise/OneCCredentials.h"

#include "agent/server/PredefinedFields.h"

namespace zarvent::enterprise {

int32_t OneCCredentials::hashCode() const {
  auto h = [](const std::optional<std::string>& s) -> uint32_t {
    return s ? static_cast<uint32_t>(agent::server::textHash(*s)) : 0u;
  };
  uint32_t r = 71u * (71u * 7u + h(login_)) + h(password_);
  return static_cast<int32_t>(r);
}

}  // namespace zarvent::enterprise
