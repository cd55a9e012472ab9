#include "v8/swp/internal/ProtocolUtils.h"

#include "v8/swp/codec/CodecUtils.h"

namespace zarvent::v8::swp::internal {

std::optional<std::string> ProtocolUtils::getConnectionParameterName(std::string_view key) {
  if (!key.starts_with(ProtocolConstants::kPrefix)) return std::nullopt;
  return std::string(key.substr(ProtocolConstants::kPrefix.size()));
}

codec::ParameterMap ProtocolUtils::getConnectionParameters(const Settings& settings) {
  codec::ParameterMap out;
  for (const auto& [key, value] : settings) {
    auto name = getConnectionParameterName(key);
    if (!name || !codec::CodecUtils::typeOf(value)) continue;
    out.put(std::move(*name), value);
  }
  return out;
}

std::string ProtocolUtils::versionToString(uint16_t version) {
  return std::to_string(static_cast<int8_t>(version >> 8)) + "." +
         std::to_string(static_cast<int8_t>(version & 0xFF));
}

}  // namespace zarvent::v8::swp::internal
