/*
 * Builds, hashes and prints the name and version pair that identifies a service.
 */
#include "v8/swp/ServiceId.h"

#include "v8/core/CoreExceptions.h"

namespace zarvent::v8::swp {

namespace {
// Unsigned arithmetic makes overflow wrap in a defined way. "ab" gives 31 * 97 + 98 = 3105.
uint32_t textHash(const std::string& s) {
  uint32_t h = 0;
  for (unsigned char c : s) h = 31 * h + c;
  return h;
}
}  // namespace

ServiceId::ServiceId(std::string name, std::optional<std::string> version)
    : name_(std::move(name)) {
  // Only an absent version is refused; an empty string is accepted.
  if (!version) throw core::IllegalArgumentException(std::string("version can`t be null"));
  version_ = std::move(*version);
}

int32_t ServiceId::hashCode() const {
  // Name "a" with version "1" gives 97 + 5 * 49 = 342.
  return static_cast<int32_t>(textHash(name_) + 5u * textHash(version_));
}

std::string ServiceId::toString() const {
  return "[ name='" + name_ + "' version='" + version_ + "' ]";
}

}  // namespace zarvent::v8::swp
