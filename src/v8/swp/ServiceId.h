// The identity of a service offered over endpoints: its name and its version (required).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zarvent::v8::swp {

class ServiceId {
 public:
  // Fails with IllegalArgumentException "version can`t be null" without a version.
  ServiceId(std::string name, std::optional<std::string> version);

  const std::string& getName() const { return name_; }
  const std::string& getVersion() const { return version_; }
  // hash(name) + 5 * hash(version), 32-bit wrap-around, with the usual 31-based text hash.
  int32_t hashCode() const;
  // "[ name='s' version='1.0' ]".
  std::string toString() const;
  bool operator==(const ServiceId&) const = default;

 private:
  std::string name_;
  std::string version_;
};

}  // namespace zarvent::v8::swp

template <>
struct std::hash<zarvent::v8::swp::ServiceId> {
  size_t operator()(const zarvent::v8::swp::ServiceId& s) const noexcept {
    return static_cast<size_t>(static_cast<uint32_t>(s.hashCode()));
  }
};
