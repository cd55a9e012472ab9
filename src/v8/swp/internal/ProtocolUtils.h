// The connection settings as CONNECT parameters, and protocol versions as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "v8/swp/codec/TypedValue.h"

namespace zarvent::v8::swp::internal {

// The caller's settings: text keys to values of any kind.
using Settings = std::map<std::string, codec::TypedValue, std::less<>>;

class ProtocolConstants {
 public:
  static constexpr std::string_view kPrefix = "nipple.swp.protocol.";
  static std::string getProtocolParameterName(std::string_view name) {
    return std::string(kPrefix) + std::string(name);
  }
};

class ProtocolUtils {
 public:
  // The key without the 20-character prefix; absent when the key does not start with it.
  static std::optional<std::string> getConnectionParameterName(std::string_view key);
  // Every prefixed entry whose value is present and has a wire type, under its short name.
  static codec::ParameterMap getConnectionParameters(const Settings& settings);
  // High and low byte, each as a signed 8-bit number: 0x0100 is "1.0", 0x01FF is "1.-1".
  static std::string versionToString(uint16_t version);
};

}  // namespace zarvent::v8::swp::internal
