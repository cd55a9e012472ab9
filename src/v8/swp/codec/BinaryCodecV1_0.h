// The codec of wire-format version 1.0 (0x0100): big-endian integers, LEB128 sizes, the
// nullable-size form with 0x80 for absent, UTF-8 texts after their nullable byte count.
#pragma once

#include "v8/swp/codec/IServiceWireCodec.h"

namespace zarvent::v8::swp::codec {

class BinaryCodecV1_0 : public IServiceWireCodec {
 public:
  static constexpr uint16_t kVersion = 0x0100;

  void encodeBoolean(ChannelBuffer& buffer, bool value) const override;
  void encodeByte(ChannelBuffer& buffer, int8_t value) const override;
  void encodeShort(ChannelBuffer& buffer, int16_t value) const override;
  void encodeInt(ChannelBuffer& buffer, int32_t value) const override;
  void encodeLong(ChannelBuffer& buffer, int64_t value) const override;
  void encodeString(ChannelBuffer& buffer, std::optional<std::string_view> value) const override;
  void encodeUuid(ChannelBuffer& buffer, const core::UUID& value) const override;
  void encodeSize(ChannelBuffer& buffer, int32_t value) const override;
  void encodeNullableSize(ChannelBuffer& buffer, std::optional<int32_t> value) const override;
  void encodeType(ChannelBuffer& buffer, std::optional<ServiceWireType> value) const override;
  void encodeEndpointId(ChannelBuffer& buffer, std::optional<EndpointId> value) const override;
  void encodeByteArray(ChannelBuffer& buffer, const std::vector<uint8_t>& value) const override;
  void encodeNull(ChannelBuffer& buffer) const override;

  bool decodeBoolean(ChannelBuffer& buffer) const override;
  int8_t decodeByte(ChannelBuffer& buffer) const override;
  uint8_t decodeUnsignedByte(ChannelBuffer& buffer) const override;
  int16_t decodeShort(ChannelBuffer& buffer) const override;
  uint16_t decodeUnsignedShort(ChannelBuffer& buffer) const override;
  int32_t decodeInt(ChannelBuffer& buffer) const override;
  int64_t decodeLong(ChannelBuffer& buffer) const override;
  double decodeDouble(ChannelBuffer& buffer) const override;
  std::optional<std::string> decodeString(ChannelBuffer& buffer) const override;
  core::UUID decodeUuid(ChannelBuffer& buffer) const override;
  int32_t decodeSize(ChannelBuffer& buffer) const override;
  std::optional<int32_t> decodeNullableSize(ChannelBuffer& buffer) const override;
  std::optional<ServiceWireType> decodeType(ChannelBuffer& buffer) const override;
  std::optional<EndpointId> decodeEndpointId(ChannelBuffer& buffer) const override;
  std::vector<uint8_t> decodeByteArray(ChannelBuffer& buffer) const override;
};

// Makes the codec of a codec version; only 0x0100 is known ("Unsupported codec version").
class BinaryCodecFactory : public IServiceWireCodecFactory {
 public:
  std::shared_ptr<IServiceWireCodec> createCodec(uint16_t version) const override;
};

}  // namespace zarvent::v8::swp::codec
