// The primitive codec of the service wire: every value is appended to, or read from, a channel
// buffer field by field; writer and reader must agree on the order. A read past the buffer's
// write index fails with core::IndexOutOfBoundsException; malformed values fail with
// ServiceWireCodecException. Codecs keep no state: one object may serve many threads as long as
// each buffer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "v8/core/ChannelBuffer.h"
#include "v8/core/UUID.h"
#include "v8/swp/EndpointId.h"
#include "v8/swp/codec/ServiceWireType.h"

namespace zarvent::v8::swp::codec {

using core::ChannelBuffer;

class IServiceWireEncoder {
 public:
  virtual ~IServiceWireEncoder() = default;
  virtual void encodeBoolean(ChannelBuffer& buffer, bool value) const = 0;
  virtual void encodeByte(ChannelBuffer& buffer, int8_t value) const = 0;
  virtual void encodeShort(ChannelBuffer& buffer, int16_t value) const = 0;
  virtual void encodeInt(ChannelBuffer& buffer, int32_t value) const = 0;
  virtual void encodeLong(ChannelBuffer& buffer, int64_t value) const = 0;
  // 0x80 when absent; else the nullable size of the UTF-8 byte count, then the bytes.
  virtual void encodeString(ChannelBuffer& buffer, std::optional<std::string_view> value) const = 0;
  virtual void encodeUuid(ChannelBuffer& buffer, const core::UUID& value) const = 0;
  // The value taken as unsigned 32-bit, unsigned LEB128 (1 to 5 bytes).
  virtual void encodeSize(ChannelBuffer& buffer, int32_t value) const = 0;
  virtual void encodeNullableSize(ChannelBuffer& buffer, std::optional<int32_t> value) const = 0;
  virtual void encodeType(ChannelBuffer& buffer, std::optional<ServiceWireType> value) const = 0;
  virtual void encodeEndpointId(ChannelBuffer& buffer, std::optional<EndpointId> value) const = 0;
  // The size of its length, then the bytes.
  virtual void encodeByteArray(ChannelBuffer& buffer, const std::vector<uint8_t>& value) const = 0;
  virtual void encodeNull(ChannelBuffer& buffer) const = 0;
};

class IServiceWireDecoder {
 public:
  virtual ~IServiceWireDecoder() = default;
  virtual bool decodeBoolean(ChannelBuffer& buffer) const = 0;
  virtual int8_t decodeByte(ChannelBuffer& buffer) const = 0;
  virtual uint8_t decodeUnsignedByte(ChannelBuffer& buffer) const = 0;
  virtual int16_t decodeShort(ChannelBuffer& buffer) const = 0;
  virtual uint16_t decodeUnsignedShort(ChannelBuffer& buffer) const = 0;
  virtual int32_t decodeInt(ChannelBuffer& buffer) const = 0;
  virtual int64_t decodeLong(ChannelBuffer& buffer) const = 0;
  virtual double decodeDouble(ChannelBuffer& buffer) const = 0;
  // Malformed UTF-8 becomes U+FFFD; a length beyond the readable bytes fails before copying.
  virtual std::optional<std::string> decodeString(ChannelBuffer& buffer) const = 0;
  virtual core::UUID decodeUuid(ChannelBuffer& buffer) const = 0;
  // No byte limit: group k is shifted by 7k modulo 32 and the sum wraps modulo 2^32.
  virtual int32_t decodeSize(ChannelBuffer& buffer) const = 0;
  virtual std::optional<int32_t> decodeNullableSize(ChannelBuffer& buffer) const = 0;
  virtual std::optional<ServiceWireType> decodeType(ChannelBuffer& buffer) const = 0;
  virtual std::optional<EndpointId> decodeEndpointId(ChannelBuffer& buffer) const = 0;
  // A negative length fails with NegativeArraySizeException, one beyond the readable bytes
  // with IndexOutOfBoundsException, before anything is allocated.
  virtual std::vector<uint8_t> decodeByteArray(ChannelBuffer& buffer) const = 0;
};

class IServiceWireCodec : public IServiceWireEncoder, public IServiceWireDecoder {};

class IServiceWireCodecFactory {
 public:
  virtual ~IServiceWireCodecFactory() = default;
  virtual std::shared_ptr<IServiceWireCodec> createCodec(uint16_t version) const = 0;
};

}  // namespace zarvent::v8::swp::codec
