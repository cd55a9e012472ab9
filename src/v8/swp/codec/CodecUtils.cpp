#include "v8/swp/codec/CodecUtils.h"

#include "v8/core/CoreExceptions.h"
#include "v8/swp/codec/ServiceWireCodecException.h"

namespace zarvent::v8::swp::codec {

std::optional<ServiceWireType> CodecUtils::typeOf(const TypedValue& value) {
  switch (value.index()) {
    case 1:
      return ServiceWireType::BOOLEAN;
    case 2:
      return ServiceWireType::BYTE;
    case 3:
      return ServiceWireType::SHORT;
    case 4:
      return ServiceWireType::INT;
    case 5:
      return ServiceWireType::LONG;
    case 7:
      return ServiceWireType::STRING;
    case 8:
      return ServiceWireType::TYPE;
    case 9:
      return ServiceWireType::ENDPOINT_ID;
    default:
      return std::nullopt;
  }
}

void CodecUtils::encodeTypedValue(ChannelBuffer& buffer, const IServiceWireEncoder& encoder,
                                  const TypedValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    encoder.encodeNull(buffer);
    return;
  }
  auto type = typeOf(value);
  if (!type) {
    throw core::IllegalArgumentException(std::string("unsupported type for encoding"));
  }
  encoder.encodeType(buffer, type);
  switch (*type) {
    case ServiceWireType::BOOLEAN:
      encoder.encodeBoolean(buffer, std::get<bool>(value));
      break;
    case ServiceWireType::BYTE:
      encoder.encodeByte(buffer, std::get<int8_t>(value));
      break;
    case ServiceWireType::SHORT:
      encoder.encodeShort(buffer, std::get<int16_t>(value));
      break;
    case ServiceWireType::INT:
      encoder.encodeInt(buffer, std::get<int32_t>(value));
      break;
    case ServiceWireType::LONG:
      encoder.encodeLong(buffer, std::get<int64_t>(value));
      break;
    case ServiceWireType::STRING:
      encoder.encodeString(buffer, std::get<std::string>(value));
      break;
    case ServiceWireType::TYPE:
      encoder.encodeType(buffer, std::get<ServiceWireType>(value));
      break;
    case ServiceWireType::ENDPOINT_ID:
      encoder.encodeEndpointId(buffer, std::get<EndpointId>(value));
      break;
    default:
      break;
  }
}

TypedValue CodecUtils::decodeTypedValue(ChannelBuffer& buffer, const IServiceWireDecoder& decoder) {
  auto type = decoder.decodeType(buffer);
  if (!type) return std::monostate{};
  switch (*type) {
    case ServiceWireType::BOOLEAN:
      return decoder.decodeBoolean(buffer);
    case ServiceWireType::BYTE:
      return decoder.decodeByte(buffer);
    case ServiceWireType::SHORT:
      return decoder.decodeShort(buffer);
    case ServiceWireType::INT:
      return decoder.decodeInt(buffer);
    case ServiceWireType::LONG:
      return decoder.decodeLong(buffer);
    case ServiceWireType::STRING: {
      auto s = decoder.decodeString(buffer);
      if (!s) return std::monostate{};
      return std::move(*s);
    }
    case ServiceWireType::TYPE: {
      auto t = decoder.decodeType(buffer);
      if (!t) return std::monostate{};
      return *t;
    }
    case ServiceWireType::ENDPOINT_ID: {
      auto e = decoder.decodeEndpointId(buffer);
      if (!e) return std::monostate{};
      return *e;
    }
    default:
      throw ServiceWireCodecException(std::string("unexpected data type"));
  }
}

std::vector<std::optional<std::string>> CodecUtils::decodeStringArray(
    ChannelBuffer& buffer, const IServiceWireDecoder& decoder) {
  int32_t n = decoder.decodeSize(buffer);
  if (n < 0) throw core::NegativeArraySizeException(std::to_string(n));
  if (static_cast<size_t>(n) > buffer.readableBytes()) throw core::IndexOutOfBoundsException();
  std::vector<std::optional<std::string>> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(decoder.decodeString(buffer));
  return out;
}

}  // namespace zarvent::v8::swp::codec
